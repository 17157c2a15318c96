// korctl reg export and import of N keys with 5 values each, run as a user runs them,
// beside the sqlite3 shell dumping (.dump) and loading the same rows: a table of keys and
// a table of values in a database of their own. Ratios are korctl over sqlite3 at the
// same size; sizes 1,000 and 10,000 show whether the cost per key stays flat.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

const int kValuesPerKey = 5;

fs::path Folder(const std::string& name) {
    fs::path folder = fs::temp_directory_path() / ("korctl-reg-bench-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string KeyName(int i) {
    return "Printer" + std::to_string(i);
}

// The tree as a .reg file in UTF-8 (which korctl reads), imported once to make the
// registry that the export benchmark reads.
fs::path RegSource(int keys, const fs::path& folder) {
    fs::path file = folder / "source.reg";
    std::ofstream out(file);
    out << "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < keys; ++i) {
        out << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\" << KeyName(i) << "]\n"
            << "\"Name\"=\"printer number " << i << "\"\n"
            << "\"Port\"=dword:" << std::hex << i << std::dec << "\n"
            << "\"Path\"=\"C:\\\\Spool\\\\" << i << "\"\n"
            << "\"Flags\"=hex:01,02,03,04,05,06,07,08\n"
            << "\"Enabled\"=dword:00000001\n\n";
    }
    return file;
}

// The same rows for the sqlite3 shell.
fs::path SqlSource(int keys, const fs::path& folder) {
    fs::path file = folder / "source.sql";
    std::ofstream out(file);
    out << "BEGIN;\nCREATE TABLE keys(id INTEGER PRIMARY KEY, path TEXT NOT NULL);\n"
        << "CREATE TABLE vals(key INTEGER, name TEXT, type INTEGER, data BLOB);\n";
    for (int i = 0; i < keys; ++i) {
        out << "INSERT INTO keys VALUES(" << i + 1 << ",'SOFTWARE\\Bench\\" << KeyName(i) << "');\n"
            << "INSERT INTO vals VALUES(" << i + 1 << ",'Name',1,'printer number " << i << "');\n"
            << "INSERT INTO vals VALUES(" << i + 1 << ",'Port',4," << i << ");\n"
            << "INSERT INTO vals VALUES(" << i + 1 << ",'Path',1,'C:\\Spool\\" << i << "');\n"
            << "INSERT INTO vals VALUES(" << i + 1 << ",'Flags',3,X'0102030405060708');\n"
            << "INSERT INTO vals VALUES(" << i + 1 << ",'Enabled',4,1);\n";
    }
    out << "COMMIT;\n";
    return file;
}

struct Setup {
    fs::path folder;
    fs::path regFile;
    fs::path sqlFile;
    std::string prefix;
    std::string database;
};

Setup Prepare(int keys, const std::string& what) {
    Setup setup;
    setup.folder = Folder(what + "-" + std::to_string(keys));
    setup.regFile = RegSource(keys, setup.folder);
    setup.sqlFile = SqlSource(keys, setup.folder);
    setup.prefix = (setup.folder / "prefix").string();
    setup.database = (setup.folder / "peer.db").string();
    Run("KORDLLS_PREFIX=" + setup.prefix + " " KORCTL_PATH " reg import " + setup.regFile.string() +
        " >/dev/null");
    Run("sqlite3 " + setup.database + " < " + setup.sqlFile.string());
    return setup;
}

void Timed(benchmark::State& state, const std::string& command, const std::string& before) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!before.empty()) {
            Run(before);
        }
        state.ResumeTiming();
        Run(command);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * kValuesPerKey);
}

void ExportKorctl(benchmark::State& state) {
    Setup s = Prepare(static_cast<int>(state.range(0)), "export");
    Timed(state,
          "KORDLLS_PREFIX=" + s.prefix + " " KORCTL_PATH " reg export 'HKLM\\SOFTWARE\\Bench' " +
              (s.folder / "out.reg").string() + " >/dev/null",
          "");
    fs::remove_all(s.folder);
}

void ExportSqlite(benchmark::State& state) {
    Setup s = Prepare(static_cast<int>(state.range(0)), "dump");
    Timed(state, "sqlite3 " + s.database + " .dump > " + (s.folder / "out.sql").string(), "");
    fs::remove_all(s.folder);
}

void ImportKorctl(benchmark::State& state) {
    Setup s = Prepare(static_cast<int>(state.range(0)), "import");
    std::string fresh = (s.folder / "fresh").string();
    Timed(state,
          "KORDLLS_PREFIX=" + fresh + " " KORCTL_PATH " reg import " + s.regFile.string() +
              " >/dev/null",
          "rm -rf " + fresh);
    fs::remove_all(s.folder);
}

void ImportSqlite(benchmark::State& state) {
    Setup s = Prepare(static_cast<int>(state.range(0)), "load");
    std::string dump = (s.folder / "dump.sql").string();
    Run("sqlite3 " + s.database + " .dump > " + dump);
    std::string fresh = (s.folder / "fresh.db").string();
    Timed(state, "sqlite3 " + fresh + " < " + dump, "rm -f " + fresh);
    fs::remove_all(s.folder);
}

}  // namespace

BENCHMARK(ExportSqlite)
    ->Name("export/baseline")
    ->Arg(1000)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ExportKorctl)
    ->Name("export/korctl")
    ->Arg(1000)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImportSqlite)
    ->Name("import/baseline")
    ->Arg(1000)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImportKorctl)
    ->Name("import/korctl")
    ->Arg(1000)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv);
}
