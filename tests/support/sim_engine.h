// A test's way to the simulated fleet engine: points $KORDLLS_DLL_PATH at the engine's
// build folder and $KORZEP_FLEET at a fleet file written from the test's text (or at
// nothing, for the built-in fleet), then loads KorZep.DLL through LoadLibraryA as the
// module does and keeps it loaded while the test runs, so that the engine's state lives
// as long as the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engines/sim/SimZep.h"
#include "module/engine/PRTINFO.h"
#include "tests/support/engine_entries.h"
#include "tests/support/temp_folder.h"
#include "win32/dynlib.h"

class SimEngine {
public:
    // The built-in fleet.
    SimEngine() {
        unsetenv("KORZEP_FLEET");
        load();
    }
    // fleetText: the fleet file's bytes (zero bytes included).
    explicit SimEngine(const std::string& fleetText) {
        fleetPath_ = folder_.str() + "/fleet.txt";
        std::ofstream(fleetPath_, std::ios::binary) << fleetText;
        setenv("KORZEP_FLEET", fleetPath_.c_str(), 1);
        load();
    }
    explicit SimEngine(const char* fleetText) : SimEngine(std::string(fleetText)) {}
    ~SimEngine() {
        if (library_ != nullptr) {
            FreeLibrary(library_);
        }
    }
    SimEngine(const SimEngine&) = delete;
    SimEngine& operator=(const SimEngine&) = delete;

    const std::string& fleetPath() const { return fleetPath_; }

private:
    void load() {
        setenv("KORDLLS_DLL_PATH", KORDLLS_SIM_ENGINE_DIR, 1);
        library_ = LoadLibraryA("KorZep.DLL");
        EXPECT_NE(library_, nullptr) << "the sim engine is not in " KORDLLS_SIM_ENGINE_DIR;
    }

    TempFolder folder_;
    std::string fleetPath_;
    HMODULE library_ = nullptr;
};
