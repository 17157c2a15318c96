// korctl serve: the fleet as a web dashboard and a JSON API, live, until SIGINT or
// SIGTERM. Loopback only unless a token guards it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <thread>

#include "tools/korctl/Commands.h"
#include "tools/korctl/ServeConnection.h"
#include "tools/korctl/ServeHub.h"
#include "tools/korctl/ServeOptions.h"
#include "tools/korctl/ServeRoutes.h"
#include "tools/korctl/Validators.h"

namespace korctl {
namespace {

// Enough for a wall of dashboards and API clients at once; each event stream holds one.
const size_t kConnectionThreads = 320;
const size_t kMaxBody = 4096;

struct Arguments {
    std::string listen = "127.0.0.1:8631";
    std::string interval = "5";
    std::string tokenFile;
    std::string cert;
    std::string key;
};

int RunServe(const Arguments& a) {
    Endpoint endpoint = ParseListen(a.listen);
    double interval = ParseSeconds(a.interval, 3600, "interval");
    if (interval < 0.1) {
        throw UsageError("--interval takes seconds from 0.1 to 3600");
    }
    if (a.cert.empty() != a.key.empty()) {
        throw UsageError("--cert and --key go together");
    }
    if (a.tokenFile.empty() && !IsLoopback(endpoint.host)) {
        throw UsageError("listening on " + endpoint.host +
                         ", beyond this machine, needs --token-file");
    }
    std::string token = a.tokenFile.empty() ? "" : ReadToken(a.tokenFile);

    // The signals are taken by one thread of their own, not by whichever thread they hit.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    GuardedServer server(ConnectionLimits{}, a.cert, a.key);
    server.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    server.set_payload_max_length(kMaxBody);
    FleetHub hub(std::chrono::milliseconds(std::lround(interval * 1000)));
    AddRoutes(server, hub, token);

    int port = endpoint.port;
    bool bound = port == 0 ? (port = server.bind_to_any_port(endpoint.host)) > 0
                           : server.bind_to_port(endpoint.host, port);
    if (!bound) {
        throw Failure("cannot listen on " + a.listen);
    }
    server.WidenBacklog();
    std::string host =
        endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]" : endpoint.host;
    std::cout << "serving " << hub.Count() << " printers, " << hub.Subscribed() << " with alerts"
              << std::endl;
    std::cout << "listening on " << (server.Https() ? "https" : "http") << "://" << host << ":"
              << port << "/" << std::endl;

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopping, &signal);
        hub.Stop();
        server.stop();
    });
    bool served = server.listen_after_bind();
    bool signalled = hub.Stopping();
    if (!signalled) {
        // Ended by a failure, not a signal: the waiter is woken as a signal would.
        ::kill(::getpid(), SIGTERM);
    }
    waiter.join();
    if (!signalled || !served) {
        throw Failure("the server stopped accepting connections");
    }
    std::cout << "stopped" << std::endl;
    return kSuccess;
}

}  // namespace

Run AddServe(CLI::App& app, const Options&) {
    CLI::App* command = app.add_subcommand(
        "serve", "Serve the fleet as a live web dashboard and JSON API until Ctrl-C");
    command->footer(
        "Examples:\n"
        "  korctl serve                                  (http://127.0.0.1:8631/)\n"
        "  korctl serve --listen 0.0.0.0:8631 --token-file /etc/korctl/token --cert c.pem "
        "--key k.pem");
    auto a = std::make_shared<Arguments>();
    command->add_option("--listen", a->listen,
                        "ADDRESS:PORT to listen on (default 127.0.0.1:8631); an address "
                        "beyond loopback needs --token-file");
    command
        ->add_option("--interval", a->interval,
                     "Seconds between two polls of the fleet (default 5)")
        ->check(SecondsUpTo(3600, "interval"));
    command->add_option("--token-file", a->tokenFile,
                        "A file of mode 0600 holding the token that allows writing nicknames");
    command->add_option("--cert", a->cert, "Serve HTTPS with this PEM certificate chain");
    command->add_option("--key", a->key, "The PEM private key of --cert");
    return [a] { return RunServe(*a); };
}

}  // namespace korctl
