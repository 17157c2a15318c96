// Fleet files for the benchmarks that run korctl over the simulated engine: printers
// BENCH_0 to BENCH_{n-1}, distinct addresses, each with extra (key = value lines) added.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

inline std::string BenchFleetFile(const std::string& name, int printers, const std::string& extra) {
    std::filesystem::path path = std::filesystem::temp_directory_path() / (name + ".fleet");
    std::ofstream out(path);
    for (int i = 0; i < printers; ++i) {
        char lan[32];
        std::snprintf(lan, sizeof lan, "00:00:5A:%02X:%02X:%02X", (i >> 16) & 0xFF, (i >> 8) & 0xFF,
                      i & 0xFF);
        out << "[printer]\nport = BENCH_" << i << "\nadapter = Bench adapter\nnickname = bench-"
            << i << "\nlan = " << lan << "\nadapter-type = 2\nport-type = 1\nflags = bidi npa\n"
            << "panel = READY\ndsa = " << i << "\n"
            << extra;
    }
    return path.string();
}
