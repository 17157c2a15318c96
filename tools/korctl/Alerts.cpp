// korctl alerts watch PRINTER: subscribes a message window of korctl's own to the
// printer's alerts and prints each as it arrives, until --count alerts have come,
// --timeout seconds have passed or Ctrl-C; the subscription is released on every way
// out.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "tools/korctl/Commands.h"
#include "tools/korctl/Debug.h"
#include "tools/korctl/Session.h"
#include "tools/korctl/Text.h"
#include "tools/korctl/Validators.h"

namespace korctl {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void Interrupt(int) {
    g_interrupted = 1;
}

// Bits 0 to 19 of an ALERTS word can be selected; a watch lasts at most about 11.6 days.
constexpr uint64_t kMaxMask = 0xFFFFF;
// A mask is hexadecimal, as alert words are shown, with or without 0x.
constexpr kordlls::common::Radix kMaskRadix = kordlls::common::Radix::kHexOptional0x;
constexpr uint64_t kMaxCount = 0xFFFFFFFF;
constexpr double kMaxTimeout = 1e6;

struct Arguments {
    std::string printer;
    std::string mask = "0xfffff";
    std::string count = "0";
    std::string timeout = "0";
};

// The ALERTS word is built by the port from a selection byte and a first option byte:
// bits 11 to 15 and 17 to 19 are the selection's bits, bit 16 the option. Bits 0 to 10
// are always selected.
void SplitMask(uint32_t mask, UCHAR& selection, UCHAR& firstOption) {
    selection = static_cast<UCHAR>(((mask >> 11) & 0x1F) | (((mask >> 17) & 0x7) << 5));
    firstOption = (mask >> 16) & 1 ? 1 : 0;
}

class Window {
public:
    Window()
        : handle_(CreateWindowExA(0, "korctl", "alerts", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr)) {
        if (handle_ == nullptr) {
            throw Failure("no message window could be made");
        }
    }
    ~Window() { DestroyWindow(handle_); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    HWND get() const { return handle_; }

private:
    HWND handle_;
};

int RunWatch(const Options& options, const Arguments& a) {
    const uint32_t mask =
        static_cast<uint32_t>(ParseNumber(a.mask, kMaxMask, "alert mask", kMaskRadix));
    const uint64_t count = ParseNumber(a.count, kMaxCount, "alert count");
    const double timeout = ParseSeconds(a.timeout, kMaxTimeout, "time-out");
    UCHAR selection = 0;
    UCHAR firstOption = 0;
    SplitMask(mask, selection, firstOption);

    Session session;
    std::unique_ptr<CZEPVLport> port = session.Find(a.printer);
    std::string name = static_cast<const char*>(port->PortName(0));
    std::string label = name.empty() ? a.printer : name;
    DebugContext about(label);
    Window window;
    std::signal(SIGINT, Interrupt);
    std::signal(SIGTERM, Interrupt);
    LONG subscribed =
        static_cast<LONG>(port->RegisterForVLSAlerts(window.get(), firstOption, selection, 0));
    if (subscribed != 0) {
        throw Failure(WithCode("subscribing to the alerts of " + label + " failed", subscribed));
    }
    if (!options.json) {
        std::cout << "watching " << Printable(label) << " for alerts "
                  << HexValue(mask | zepwire::kAlwaysSelected, 5) << std::endl;
    }

    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    Clock::time_point deadline = timeout > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                                           std::chrono::duration<double>(timeout))
                                             : Clock::time_point::max();
    unsigned received = 0;
    std::string stopped;
    while (stopped.empty()) {
        MSG message;
        while ((count == 0 || received < count) &&
               PeekMessageA(&message, window.get(), 0, 0, PM_REMOVE)) {
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            ++received;
            if (options.json) {
                // JSON Lines: each alert as it comes, so a reader need not wait for the end.
                PrintJsonLine({{"port_name", label},
                               {"seconds", seconds},
                               {"message", message.message},
                               {"handle", message.wParam},
                               {"alert", static_cast<uint32_t>(message.lParam)}});
            } else {
                char line[128];
                std::snprintf(line, sizeof line, "%8.3fs  handle %u  alert %s", seconds,
                              static_cast<unsigned>(message.wParam),
                              HexValue(static_cast<uint32_t>(message.lParam), 8).c_str());
                std::cout << line << std::endl;
            }
        }
        if (OutputFailed()) {
            stopped = "output";
        } else if (count != 0 && received >= count) {
            stopped = "count";
        } else if (g_interrupted) {
            stopped = "interrupt";
        } else if (Clock::now() >= deadline) {
            stopped = "timeout";
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    LONG released = static_cast<LONG>(port->DeRegisterForDSA());
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    // The subscription is released before a failed output ends the watch.
    CheckOutput();
    if (options.json) {
        PrintJsonLine({{"port_name", label},
                       {"mask", mask | zepwire::kAlwaysSelected},
                       {"received", received},
                       {"stopped", stopped}});
    }
    int exit = kSuccess;
    if (released != 0) {
        Report(WithCode("releasing the alerts of " + label + " failed", released));
        exit = kFailure;
    }
    if (stopped == "timeout" && count != 0) {
        Report("timed out with " + std::to_string(received) + " of " + std::to_string(count) +
               " alerts from " + label);
        exit = kFailure;
    }
    return exit;
}

}  // namespace

Run AddAlerts(CLI::App& app, const Options& options) {
    CLI::App* command = app.add_subcommand("alerts", "Printer alerts");
    command->footer("Examples:\n  korctl alerts watch KOR_OSTRA_1 --count 3");
    command->require_subcommand(1);
    auto a = std::make_shared<Arguments>();
    CLI::App* watch = command->add_subcommand(
        "watch", "Print a printer's alerts as they arrive; Ctrl-C ends the watch");
    watch->footer(
        "Examples:\n"
        "  korctl alerts watch KOR_OSTRA_1 --count 3\n"
        "  korctl alerts watch 00:00:5a:10:00:01 --timeout 10 --json   (JSON Lines)");
    watch->add_option("PRINTER", a->printer, "Key, LAN address or port name")->required();
    watch
        ->add_option("--mask", a->mask,
                     "Alert classes as an ALERTS word in hexadecimal, bits 0 to 19; bits 0 to "
                     "10 are always selected (default 0xfffff: every class)")
        ->check(NumberUpTo(kMaxMask, "alert mask", kMaskRadix));
    watch->add_option("--count", a->count, "Stop after this many alerts (0: no limit)")
        ->check(NumberUpTo(kMaxCount, "alert count"));
    watch
        ->add_option("--timeout", a->timeout,
                     "Stop after this many seconds, up to 1000000 (0: no limit)")
        ->check(SecondsUpTo(kMaxTimeout, "time-out"));
    return [&options, a] { return RunWatch(options, *a); };
}

}  // namespace korctl
