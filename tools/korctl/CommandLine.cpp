#include "tools/korctl/CommandLine.h"

#include <functional>
#include <vector>

#include "tools/korctl/Suggest.h"

namespace korctl {
namespace {

const char kEnvironment[] =
    "Environment:\n"
    "  KORZEP_FLEET          fleet file of the simulated engine (built-in fleet when unset)\n"
    "  KORZEP_SNMP_TARGETS   printers of the SNMP engine (--engine snmp)\n"
    "  KORDLLS_DLL_PATH      folders searched first for KorZep.DLL, ':' between them\n"
    "  KORDLLS_PREFIX        folder of the registry and the drive folders\n"
    "                        (default $XDG_DATA_HOME/kordlls, ~/.local/share/kordlls)\n"
    "  KORDLLS_DEBUG_OUTPUT  also send the module's debug output to stderr, syslog or a file";

std::vector<CLI::App*> Subcommands(CLI::App& app) {
    return app.get_subcommands(std::function<bool(CLI::App*)>());
}

void Share(CLI::App& command, Options& options, TableLayout& layout) {
    if (command.get_option_no_throw("--json") == nullptr) {
        command.add_flag("--json", options.json, "One JSON document on stdout instead of a table");
    }
    if (command.get_option_no_throw("--debug") == nullptr) {
        command.add_flag("--debug", options.debug,
                         "The module's debug output on stderr as it comes, naming the engine "
                         "and the printer");
    }
    if (command.get_option_no_throw("--columns") == nullptr &&
        command.get_option_no_throw("-o") == nullptr) {
        command
            .add_option("-o,--columns", layout.columns,
                        "Table columns to show, in this order, by header name (comma-separated)")
            ->delimiter(',')
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    if (command.get_option_no_throw("--no-headers") == nullptr) {
        command.add_flag("--no-headers", layout.noHeaders, "Tables without their header row");
    }
    std::string footer = command.get_footer();
    command.footer((footer.empty() ? "" : footer + "\n\n") + kEnvironment);
    for (CLI::App* sub : Subcommands(command)) {
        Share(*sub, options, layout);
    }
}

// The option named by a command-line word, in command or the commands above it.
const CLI::Option* OptionOf(CLI::App* command, const std::string& word) {
    std::string name = word.substr(0, word.find('='));
    for (; command != nullptr; command = command->get_parent()) {
        if (const CLI::Option* option = command->get_option_no_throw(name)) {
            return option;
        }
    }
    return nullptr;
}

std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

void AddSharedOptions(CLI::App& app, Options& options, TableLayout& layout) {
    Share(app, options, layout);
}

std::string UsageLine(CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    // Walk the words as the parser would, to the first one that names no subcommand where
    // one is wanted.
    CLI::App* command = &app;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--") {
            break;
        }
        if (word.size() > 1 && word[0] == '-') {
            const CLI::Option* option = OptionOf(command, word);
            if (option != nullptr && word.find('=') == std::string::npos &&
                option->get_items_expected_max() > 0 && option->get_type_size_max() > 0) {
                ++i;
            }
            continue;
        }
        std::vector<std::string> names;
        CLI::App* next = nullptr;
        for (CLI::App* sub : Subcommands(*command)) {
            names.push_back(sub->get_name());
            if (sub->check_name(word)) {
                next = sub;
            }
        }
        if (next != nullptr) {
            command = next;
            continue;
        }
        if (names.empty() ||
            !command->get_options([](const CLI::Option* o) { return o->get_positional(); })
                 .empty()) {
            break;
        }
        std::string where = command == &app ? "korctl" : "korctl " + command->get_name();
        std::string list;
        for (const std::string& name : names) {
            list += (list.empty() ? "" : ", ") + name;
        }
        return "unknown command '" + word + "' for " + where + " (" + list + ")" +
               DidYouMean(word, names);
    }
    return OneLine(error.what());
}

}  // namespace korctl
