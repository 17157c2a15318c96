// korctl log: the application's queued log from a shell.
//   korctl log APPKEY [--kind MASK] [--no-newline] TEXT...   queues one line as the
//       application does (the first line of a run creates the file anew), stops the log and
//       fails when the line did not reach the file
//   korctl log config APPKEY [--file F] [--level MASK]       shows or changes the settings
//   korctl log tail APPKEY [-f]                              prints the log file; -f follows
//       it until Ctrl-C
#include <kordlls/kordlls.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "tools/korctl/Commands.h"
#include "tools/korctl/RegistryTree.h"

namespace korctl {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void Interrupt(int) {
    g_interrupted = 1;
}

struct Arguments {
    std::string applicationKey;
    std::string kind = "0xffffffff";
    bool noNewline = false;
    std::vector<std::string> words;
    std::string file;
    std::string level;
    bool follow = false;
};

std::string SettingsPath(const std::string& applicationKey) {
    return "SOFTWARE\\Korvane\\Velmora\\" + applicationKey + "\\Logging Options";
}

// The default name the application would pass: the settings say where the file really is.
std::string DefaultFileName(const std::string& applicationKey) {
    return "C:\\LOGS\\" + applicationKey + ".LOG";
}

struct Settings {
    bool hasFile = false;
    std::string file;
    bool hasLevel = false;
    ULONG level = 0;
};

Settings ReadSettings(const std::string& applicationKey) {
    Settings settings;
    CString file;
    CRegistry fileValue(SettingsPath(applicationKey).c_str(), "Log File", HKEY_LOCAL_MACHINE);
    if (fileValue.get(file) == ERROR_SUCCESS) {
        settings.hasFile = true;
        settings.file = static_cast<const char*>(file);
    }
    CRegistry levelValue(SettingsPath(applicationKey).c_str(), "Logging Level", HKEY_LOCAL_MACHINE);
    settings.hasLevel = levelValue.get(settings.level) == ERROR_SUCCESS;
    return settings;
}

int RunWrite(const Options& options, const Arguments& a) {
    ULONG kind = static_cast<ULONG>(ParseNumber(a.kind, 0xFFFFFFFF, "kind mask"));
    if (kind == 0) {
        throw UsageError("a kind mask of 0 is never logged");
    }
    std::string text;
    for (const std::string& word : a.words) {
        text += (text.empty() ? "" : " ") + word;
    }
    CCommonLog log(a.applicationKey.c_str(), DefaultFileName(a.applicationKey).c_str());
    const std::string file = static_cast<const char*>(log.GetLogFileName());
    const ULONG level = log.GetLoggingLevel();
    if ((kind & level) == 0) {
        throw Failure("the logging level " + HexValue(level, 8) + " of " + a.applicationKey +
                      " lets no line of kind " + HexValue(kind, 8) +
                      " through (korctl log config " + a.applicationKey + " --level MASK sets it)");
    }
    log.QueueLogInfo(kind, a.noNewline ? 0 : 1, "%s", text.c_str());
    if (log.IsLoggingStarted() == 0) {
        throw Failure("the log file " + file + " could not be created");
    }
    // The stop writes what is queued: after it the log knows whether the line got there.
    log.StopLogging();
    DWORD error = 0;
    if (log.GetDroppedLineCount(&error) > 0) {
        throw Failure(
            "the line was not written to " + file +
            (error != 0 ? ": " + registry::ErrorText(static_cast<LONG>(error)) : std::string()));
    }
    if (options.json) {
        PrintJson({{"app_key", a.applicationKey},
                   {"log_file", file},
                   {"kind", kind},
                   {"level", level},
                   {"logged", true}});
    } else {
        std::cout << "logged to " << file << std::endl;
    }
    return kSuccess;
}

int RunConfig(const Options& options, const Arguments& a) {
    const std::string path = SettingsPath(a.applicationKey);
    if (!a.level.empty()) {
        ULONG level = static_cast<ULONG>(ParseNumber(a.level, 0xFFFFFFFF, "logging level"));
        CRegistry value(path.c_str(), "Logging Level", HKEY_LOCAL_MACHINE);
        LONG result = value.setCreate(level);
        if (result != ERROR_SUCCESS) {
            throw Failure("writing the logging level failed: registry code " +
                          std::to_string(result));
        }
    }
    if (!a.file.empty()) {
        CRegistry value(path.c_str(), "Log File", HKEY_LOCAL_MACHINE);
        LONG result = value.setCreateExSZ(a.file.c_str(), REG_EXPAND_SZ);
        if (result != ERROR_SUCCESS) {
            throw Failure("writing the log file failed: registry code " + std::to_string(result));
        }
    }
    Settings settings = ReadSettings(a.applicationKey);
    if (options.json) {
        nlohmann::ordered_json document = {{"app_key", a.applicationKey},
                                           {"key", "HKEY_LOCAL_MACHINE\\" + path}};
        document["log_file"] = settings.hasFile ? nlohmann::ordered_json(settings.file) : nullptr;
        document["logging_level"] =
            settings.hasLevel ? nlohmann::ordered_json(settings.level) : nullptr;
        PrintJson(document);
    } else {
        const std::string unset = "(not set: the application's first run writes the default)";
        PrintTable({"SETTING", "VALUE"},
                   {{"Log File", settings.hasFile ? settings.file : unset},
                    {"Logging Level", settings.hasLevel ? HexValue(settings.level, 8) : unset}});
    }
    return kSuccess;
}

class OpenFile {
public:
    explicit OpenFile(const std::string& name)
        : handle_(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (handle_ == INVALID_HANDLE_VALUE) {
            throw Failure("cannot open the log file " + name + ": error " +
                          std::to_string(GetLastError()));
        }
    }
    ~OpenFile() { CloseHandle(handle_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// Copies what the file holds from the current position to stdout; returns the bytes.
uint64_t CopyToStdout(HANDLE file, const std::string& name) {
    uint64_t copied = 0;
    char buffer[64 * 1024];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            throw Failure("reading the log file " + name + " failed: error " +
                          std::to_string(GetLastError()));
        }
        if (read == 0) {
            std::cout.flush();
            return copied;
        }
        std::cout.write(buffer, read);
        copied += read;
    }
}

// The first bytes of the file (up to size), read from its start.
std::string FirstBytes(HANDLE file, size_t size) {
    std::string bytes(size, '\0');
    DWORD read = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(size), &read, nullptr)) {
        read = 0;
    }
    bytes.resize(read);
    return bytes;
}

void Seek(HANDLE file, uint64_t position) {
    LONG high = static_cast<LONG>(position >> 32);
    SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
}

int RunTail(const Options&, const Arguments& a) {
    Settings settings = ReadSettings(a.applicationKey);
    if (!settings.hasFile) {
        throw Failure("no log file is configured for " + a.applicationKey);
    }
    OpenFile file(settings.file);
    uint64_t position = CopyToStdout(file.get(), settings.file);
    if (!a.follow) {
        return kSuccess;
    }
    std::signal(SIGINT, Interrupt);
    std::signal(SIGTERM, Interrupt);
    // Each run of the application empties the file and writes it anew: when its first
    // bytes change, the file is followed again from its start.
    const size_t kHead = 64;
    std::string head = FirstBytes(file.get(), kHead);
    Seek(file.get(), position);
    while (!g_interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string now = FirstBytes(file.get(), kHead);
        if (now.compare(0, head.size(), head) != 0 || now.size() < head.size()) {
            std::cerr << "korctl: " << settings.file
                      << " was written anew; following from its start" << std::endl;
            position = 0;
        }
        head = now;
        Seek(file.get(), position);
        position += CopyToStdout(file.get(), settings.file);
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return kSuccess;
}

}  // namespace

Run AddLog(CLI::App& app, const Options& options) {
    CLI::App* command = app.add_subcommand(
        "log",
        "Queue one line on an application's log as the application does (the first "
        "line of a run creates the file anew), or see and change the log's settings");
    auto a = std::make_shared<Arguments>();
    command->add_option("APPKEY", a->applicationKey, "The application key");
    command->add_option("TEXT", a->words, "The line's text; the words are joined by blanks");
    command->add_option("--kind", a->kind,
                        "The line's kind mask; it is logged when it shares a bit with the "
                        "logging level (default 0xffffffff)");
    command->add_flag("--no-newline", a->noNewline, "Leave the line without its CR LF ending");

    CLI::App* config = command->add_subcommand(
        "config", "Show the settings of an application's log, or change them");
    config->add_option("APPKEY", a->applicationKey, "The application key")->required();
    config->add_option("--file", a->file,
                       "Set the log file (a DOS path such as C:\\LOGS\\APP.LOG, or a POSIX path)");
    config->add_option("--level", a->level, "Set the logging level mask");

    CLI::App* tail = command->add_subcommand("tail", "Print the configured log file");
    tail->add_option("APPKEY", a->applicationKey, "The application key")->required();
    tail->add_flag("-f,--follow", a->follow, "Keep printing what is written until Ctrl-C");

    return [&options, a, config, tail] {
        if (config->parsed()) {
            return RunConfig(options, *a);
        }
        if (tail->parsed()) {
            return RunTail(options, *a);
        }
        if (a->applicationKey.empty() || a->words.empty()) {
            throw UsageError("korctl log takes an application key and the text to log");
        }
        return RunWrite(options, *a);
    };
}

}  // namespace korctl
