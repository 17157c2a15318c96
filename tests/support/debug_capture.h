// Collects every debug text written while it lives, byte for byte.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> texts() const;
    // All texts joined, for checks that do not care where one text ends.
    std::string joined() const;
    void clear();

private:
    static void receive(const char* text, void* self);

    mutable std::mutex lock_;
    std::vector<std::string> texts_;
    int cookie_;
};
