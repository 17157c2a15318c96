// korctl serve end to end: the built program on a loopback port, against the simulated
// fleet, through an HTTP client and raw sockets.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/json_schema.h"
#include "tests/support/korctl_runner.h"
#include "tests/support/korctl_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kServeFleet = KORDLLS_TEST_DATA "/fleet_serve.txt";
const std::string kQuietFleet = KORDLLS_TEST_DATA "/fleet_quiet.txt";
const char kToken[] = "0123456789abcdef0123456789abcdef";

httplib::Client ClientOf(const KorctlServer& server) {
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(10, 0);
    return client;
}

Outcome KorctlJson(const std::vector<std::string>& arguments, const std::string& fleet = "") {
    return RunKorctl(arguments,
                     {"KORDLLS_DLL_PATH=" KORDLLS_SIM_ENGINE_DIR, "KORZEP_FLEET=" + fleet});
}

std::string TokenFile(const TempFolder& folder, mode_t mode) {
    std::string path = folder.str() + "/token";
    std::ofstream(path) << kToken << "\n";
    chmod(path.c_str(), mode);
    return path;
}

// The events of one stream until stop says so or wait passes: the raw text.
std::string ReadEvents(const KorctlServer& server, const httplib::Headers& headers,
                       const std::function<bool(const std::string&)>& stop,
                       std::chrono::milliseconds wait) {
    httplib::Client client = ClientOf(server);
    // Longer than the 15 s between two heartbeats of a quiet stream.
    client.set_read_timeout(30, 0);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + wait;
    client.Get("/api/v1/events", headers, [&](const char* data, size_t length) {
        text.append(data, length);
        return !stop(text) && std::chrono::steady_clock::now() < deadline;
    });
    return text;
}

TEST(KorctlServe, ServesTheDocumentsOfKorctlJsonByteForByte) {
    KorctlServer server({});
    ASSERT_TRUE(server.Started()) << server.Err();
    httplib::Client client = ClientOf(server);
    struct Case {
        std::string path;
        std::vector<std::string> korctl;
        std::string schema;
    };
    const Case cases[] = {
        {"/api/v1/printers", {"printers", "--json"}, "korctl printers"},
        {"/api/v1/printers/KOR_TESSEL_8", {"status", "KOR_TESSEL_8", "--json"}, "korctl status"},
        // Off line: the document still tells every code.
        {"/api/v1/printers/kor_ostra_16", {"status", "KOR_OSTRA_16", "--json"}, "korctl status"},
        {"/api/v1/printers/00000100105a0000", {"status", "KOR_OSTRA_1", "--json"}, "korctl status"},
        {"/api/v1/printers/KOR_OSTRA_1/netinfo/5",
         {"netinfo", "get", "KOR_OSTRA_1", "5", "--json"},
         "korctl netinfo get"},
        {"/api/v1/printers/KOR_VOREL_4/netinfo/0x81",
         {"netinfo", "get", "KOR_VOREL_4", "0x81", "--json"},
         "korctl netinfo get"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = client.Get(c.path.c_str());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(response->body, KorctlJson(c.korctl).out);
        ExpectDocumented(json::parse(response->body), c.schema);
    }
}

TEST(KorctlServe, ErrorsHaveTheirCodesAndSayWhatFailed) {
    KorctlServer server({}, kServeFleet);
    ASSERT_TRUE(server.Started()) << server.Err();
    httplib::Client client = ClientOf(server);
    struct Case {
        std::string path;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"/api/v1/printers/NO_SUCH", 404, "no printer 'NO_SUCH'"},
        {"/api/v1/printers/NO_SUCH/netinfo/5", 404, "no printer 'NO_SUCH'"},
        {"/api/v1/printers/SERVE_MARKUP/netinfo/x5", 400,
         "information id 'x5' is not a number from 0 to 65535"},
        {"/api/v1/printers/SERVE_MARKUP/netinfo/65536", 400,
         "information id '65536' is not a number from 0 to 65535"},
        {"/api/v1/printers/SERVE_REFUSING/netinfo/5", 502,
         "reading information 0x5 of SERVE_REFUSING failed: off line (engine code -20)"},
        {"/api/v1/printers/SERVE_MARKUP/netinfo/0x42", 502,
         "reading information 0x42 of SERVE_MARKUP failed: no such information block (engine "
         "code -6)"},
        {"/api/v1/nothing", 404, "the request was refused (HTTP 404)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = client.Get(c.path.c_str());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        json document = json::parse(response->body, nullptr, false);
        EXPECT_EQ(document.value("schema", 0), 1);
        EXPECT_EQ(document.value("error", ""), c.error) << response->body;
        ExpectDocumented(document, "korctl serve");
    }
}

TEST(KorctlServe, EveryAnswerCarriesTheSecurityHeaders) {
    KorctlServer server({});
    ASSERT_TRUE(server.Started()) << server.Err();
    httplib::Client client = ClientOf(server);
    for (const char* path : {"/", "/app.js", "/app.css", "/api/v1/printers", "/missing"}) {
        SCOPED_TRACE(path);
        auto response = client.Get(path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->get_header_value("Content-Security-Policy"), "default-src 'self'");
        EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response->get_header_value("Referrer-Policy"), "no-referrer");
    }
}

TEST(KorctlServe, ThePageIsBuiltInAndNamesNothingOutside) {
    KorctlServer server({});
    ASSERT_TRUE(server.Started()) << server.Err();
    httplib::Client client = ClientOf(server);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<script src=\"/app.js\""), std::string::npos);
    for (const char* path : {"/", "/app.js", "/app.css"}) {
        auto response = client.Get(path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->body.find("//"), response->body.find("// "))
            << path << " names a URL: " << response->body;
        // Fleet texts go in as text: the script never parses markup.
        EXPECT_EQ(response->body.find("innerHTML"), std::string::npos) << path;
    }
}

TEST(KorctlServe, PathTraversalAndOversizedRequestsAreRefused) {
    KorctlServer server({});
    ASSERT_TRUE(server.Started()) << server.Err();
    httplib::Client client = ClientOf(server);
    for (const char* path : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                             "/api/v1/printers/..%2f..%2fetc%2fpasswd", "/app.js/../../etc/passwd",
                             "/api/v1/printers/KOR_OSTRA_1/netinfo/..%2f..%2f5"}) {
        SCOPED_TRACE(path);
        auto response = client.Get(path);
        ASSERT_TRUE(response);
        EXPECT_GE(response->status, 400);
        EXPECT_EQ(response->body.find("root:"), std::string::npos);
    }
    auto longPath = client.Get(("/api/v1/printers/" + std::string(20000, 'A')).c_str());
    ASSERT_TRUE(longPath);
    EXPECT_EQ(longPath->status, 414);
    auto longHeader = client.Get("/", {{"X-Filler", std::string(20000, 'x')}});
    EXPECT_TRUE(!longHeader || longHeader->status >= 400);
}

TEST(KorctlServe, WritingTheNicknameNeedsTheToken) {
    TempFolder folder;
    {
        // Read-only without a token file.
        KorctlServer server({});
        ASSERT_TRUE(server.Started()) << server.Err();
        httplib::Client client = ClientOf(server);
        auto response = client.Put("/api/v1/printers/KOR_OSTRA_1/netinfo/5",
                                   {{"Authorization", std::string("Bearer ") + kToken}},
                                   R"({"nickname": "x"})", "application/json");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 405);
    }
    KorctlServer server({"--token-file", TokenFile(folder, 0600)});
    ASSERT_TRUE(server.Started()) << server.Err();
    httplib::Client client = ClientOf(server);
    const std::string path = "/api/v1/printers/KOR_OSTRA_1/netinfo/5";
    const std::string body = R"({"nickname": "reception"})";
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body;
        int status;
    };
    const std::string bearer = std::string("Bearer ") + kToken;
    const Case cases[] = {
        {"no token", {}, body, 401},
        {"another scheme", {{"Authorization", std::string("Basic ") + kToken}}, body, 401},
        {"wrong token", {{"Authorization", "Bearer 0123456789abcdef0123456789abcdeX"}}, body, 403},
        {"token's prefix", {{"Authorization", "Bearer 0123456789abcdef"}}, body, 403},
        {"not JSON", {{"Authorization", bearer}}, "reception", 400},
        {"nickname not a string", {{"Authorization", bearer}}, R"({"nickname": 5})", 400},
        {"too long",
         {{"Authorization", bearer}},
         R"({"nickname": ")" + std::string(300, 'n') + "\"}",
         400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto response = client.Put(path.c_str(), c.headers, c.body, "application/json");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status) << response->body;
    }
    // None of the refused writes changed the nickname.
    EXPECT_EQ(json::parse(client.Get(path.c_str())->body)["text"], "front-desk");

    auto other = client.Put("/api/v1/printers/KOR_OSTRA_1/netinfo/6", {{"Authorization", bearer}},
                            body, "application/json");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 405);
    auto written = client.Put("/api/v1/printers/kor_ostra_1/netinfo/0x5",
                              {{"Authorization", bearer}}, body, "application/json");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, 200) << written->body;
    ExpectDocumented(json::parse(written->body), "korctl netinfo set");
    EXPECT_EQ(json::parse(written->body)["port_name"], "KOR_OSTRA_1");
    EXPECT_EQ(json::parse(client.Get(path.c_str())->body)["text"], "reception");
    auto body5k =
        client.Put(path.c_str(), {{"Authorization", bearer}},
                   R"({"nickname": ")" + std::string(5000, 'n') + "\"}", "application/json");
    ASSERT_TRUE(body5k);
    EXPECT_EQ(body5k->status, 413);
}

TEST(KorctlServe, UnsafeStartsAreRefused) {
    TempFolder folder;
    const std::string fifo = folder.str() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = folder.str() + "/large";
    std::ofstream(large) << std::string(4097, 'x');
    chmod(large.c_str(), 0600);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exit;
        std::string error;
    };
    const Case cases[] = {
        {"beyond loopback without a token",
         {"serve", "--listen", "0.0.0.0:0"},
         2,
         "korctl: listening on 0.0.0.0, beyond this machine, needs --token-file\n"},
        {"token file others can read",
         {"serve", "--listen", "0.0.0.0:0", "--token-file", TokenFile(folder, 0644)},
         1,
         "korctl: the token file '" + folder.str() +
             "/token' has mode 0644 or another owner; it must be yours with mode 0600\n"},
        {"missing token file",
         {"serve", "--token-file", folder.str() + "/none"},
         1,
         "korctl: the token file '" + folder.str() + "/none' cannot be read\n"},
        // Read from the descriptor opened without waiting: a FIFO with no writer is refused
        // at once, and a file past the cap before it is read.
        {"token FIFO",
         {"serve", "--token-file", fifo},
         1,
         "korctl: the token file '" + fifo + "' is not a regular file\n"},
        {"token file too large",
         {"serve", "--token-file", large},
         1,
         "korctl: the token file '" + large + "' is larger than 4 KiB\n"},
        {"cert without key",
         {"serve", "--cert", "c.pem"},
         2,
         "korctl: --cert and --key go together\n"},
        {"bad address",
         {"serve", "--listen", "somewhere:80"},
         2,
         "korctl: --listen takes a numeric address, not 'somewhere'\n"},
        {"bad interval",
         {"serve", "--interval", "0"},
         2,
         "korctl: --interval takes seconds from 0.1 to 3600\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome = KorctlJson(c.arguments);
        EXPECT_EQ(outcome.exit, c.exit);
        EXPECT_EQ(outcome.err, c.error);
    }
}

TEST(KorctlServe, EventsCarryAlertsAndChangesAndReplayAfterReconnecting) {
    KorctlServer server({"--interval", "0.2"}, kServeFleet);
    ASSERT_TRUE(server.Started()) << server.Err();
    // SERVE_LATE goes off line 3 s after the engine loaded.
    std::string text = ReadEvents(
        server, {},
        [](const std::string& t) {
            return t.find(
                       "event: printer\ndata: {\"schema\":1,\"port_name\":\"SERVE_LATE\","
                       "\"online\":false") != std::string::npos;
        },
        10s);
    EXPECT_NE(text.find("event: alert\ndata: {\"schema\":1,\"port_name\":\"SERVE_REFUSING\","
                        "\"message\":1280,\"handle\":2,\"alert\":2048}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"port_name\":\"SERVE_LATE\",\"online\":false,\"online_code\":-20,"
                        "\"panel\":\"\",\"dsa\":null}"),
              std::string::npos)
        << text;
    size_t at = text.find("id: ");
    ASSERT_NE(at, std::string::npos);
    uint64_t first = std::stoull(text.substr(at + 4));
    // Reconnecting with the first id gives the next one first, from the buffer.
    std::string replay = ReadEvents(
        server, {{"Last-Event-ID", std::to_string(first)}},
        [](const std::string& t) { return t.find("\n\n", t.find("id: ")) != std::string::npos; },
        5s);
    EXPECT_NE(replay.find("id: " + std::to_string(first + 1) + "\n"), std::string::npos) << replay;
    httplib::Client client = ClientOf(server);
    auto bad = client.Get("/api/v1/events", {{"Last-Event-ID", "x"}});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

TEST(KorctlServe, SigtermEndsItCleanlyWithStreamsOpen) {
    KorctlServer server({});
    ASSERT_TRUE(server.Started()) << server.Err();
    std::atomic<bool> greeted{false};
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        ReadEvents(
            server, {},
            [&](const std::string& text) {
                greeted = text.find(": connected\n") != std::string::npos;
                return false;
            },
            30s);
        ended = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return greeted.load(); })) << "the stream opened";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    reader.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(server.RestOfOutput(), "stopped\n");
    EXPECT_EQ(server.Err(), "");
}

// A self-signed certificate for 127.0.0.1 and its key, as PEM files in folder.
void WriteCertificate(const TempFolder& folder) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    FILE* out = std::fopen((folder.str() + "/cert.pem").c_str(), "w");
    PEM_write_X509(out, cert);
    std::fclose(out);
    out = std::fopen((folder.str() + "/key.pem").c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST(KorctlServe, ServesHttpsWithTheGivenCertificate) {
    TempFolder folder;
    WriteCertificate(folder);
    KorctlServer server({"--cert", folder.str() + "/cert.pem", "--key", folder.str() + "/key.pem"});
    ASSERT_TRUE(server.Started()) << server.Err();
    EXPECT_NE(server.Banner().find("listening on https://127.0.0.1:"), std::string::npos);
    httplib::SSLClient client("127.0.0.1", server.Port());
    client.enable_server_certificate_verification(false);
    for (int i = 0; i < 3; ++i) {
        auto response = client.Get("/api/v1/printers/KOR_OSTRA_1");
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, KorctlJson({"status", "KOR_OSTRA_1", "--json"}).out);
    }
    // Plain HTTP on the HTTPS port gets no answer.
    auto plain = ClientOf(server).Get("/api/v1/printers");
    EXPECT_FALSE(plain && plain->status == 200);

    Outcome refused = KorctlJson({"serve", "--cert", folder.str() + "/key.pem", "--key",
                                  folder.str() + "/key.pem", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("korctl: the certificate '" + folder.str() + "/key.pem' or key"),
              std::string::npos)
        << refused.err;
}

// A raw connection to the server's port.
int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(KorctlServe, AClientSendingOneByteASecondIsDropped) {
    KorctlServer server({});
    ASSERT_TRUE(server.Started()) << server.Err();
    int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /api/v1/printers HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    auto start = std::chrono::steady_clock::now();
    bool dropped = false;
    for (char c : request) {
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
            dropped = true;
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 1000) == 1) {
            char reply[64];
            dropped = recv(fd, reply, sizeof reply, 0) <= 0;
            break;
        }
    }
    close(fd);
    EXPECT_TRUE(dropped) << "the whole request was sent a byte a second and answered";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The server serves others all along.
    EXPECT_EQ(ClientOf(server).Get("/api/v1/printers")->status, 200);
}

// Kept short for CI: 16 s, enough for every stream to see a heartbeat.
TEST(KorctlServe, TwoHundredEventStreamsAreHeldWithHeartbeats) {
    KorctlServer server({}, kQuietFleet);
    ASSERT_TRUE(server.Started()) << server.Err();
    const int kStreams = 200;
    std::atomic<int> greeted{0};
    std::atomic<int> heartbeats{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kStreams; ++i) {
        readers.emplace_back([&] {
            bool counted = false;
            std::string text = ReadEvents(
                server, {},
                [&](const std::string& t) {
                    if (!counted && t.find(": connected\n") != std::string::npos) {
                        counted = true;
                        ++greeted;
                    }
                    return t.find(": heartbeat\n\n") != std::string::npos;
                },
                20s);
            if (text.rfind("retry: 2000\n: connected\n\n", 0) == 0 &&
                text.find(": heartbeat\n\n") != std::string::npos) {
                ++heartbeats;
            }
        });
    }
    // API requests are answered while the streams are held.
    EXPECT_TRUE(WaitUntil([&] { return greeted == kStreams; }));
    auto response = ClientOf(server).Get("/api/v1/printers");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(heartbeats, kStreams);
}

TEST(KorctlServe, EventStreamsBeyondTheLimitAreRefusedAndTheApiStillAnswers) {
    KorctlServer server({}, kQuietFleet);
    ASSERT_TRUE(server.Started()) << server.Err();
    const int kLimit = 256;
    const std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<int> streams;
    for (int i = 0; i < kLimit; ++i) {
        int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        streams.push_back(fd);
    }
    // Each stream is open once its first bytes arrive.
    for (int fd : streams) {
        char reply[256];
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(poll(&entry, 1, 5000), 1);
        ASSERT_GT(recv(fd, reply, sizeof reply, 0), 0);
        EXPECT_EQ(std::string(reply, 12), "HTTP/1.1 200");
    }
    httplib::Client client = ClientOf(server);
    auto refused = client.Get("/api/v1/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(client.Get("/api/v1/printers")->status, 200);
    // Places are given back as streams close.
    close(streams.back());
    streams.pop_back();
    EXPECT_TRUE(WaitUntil([&] {
        std::string first;
        ReadEvents(
            server, {},
            [&](const std::string& t) {
                first = t;
                return true;
            },
            2s);
        return first.rfind("retry: 2000", 0) == 0;
    }));
    for (int fd : streams) {
        close(fd);
    }
}

TEST(KorctlServe, TenThousandRequestsFromThirtyTwoClientsAllSucceed) {
    KorctlServer server({});
    ASSERT_TRUE(server.Started()) << server.Err();
    const int kClients = 32;
    const int kRequests = 10000;
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    const char* paths[] = {"/api/v1/printers", "/api/v1/printers/KOR_VOREL_2",
                           "/api/v1/printers/KOR_OSTRA_1/netinfo/5", "/"};
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client client = ClientOf(server);
            client.set_keep_alive(true);
            for (int i = next++; i < kRequests; i = next++) {
                auto response = client.Get(paths[i % 4]);
                if (!response || response->status != 200) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(failed, 0);
}

}  // namespace
