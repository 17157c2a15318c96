// The application ids an engine hands out through ZepRegisterApp: from 1, never two
// registered applications with one id, wrapping past INT16_MAX. Not locked: an engine
// calls it under its own lock.
#pragma once

#include <cstdint>
#include <set>

class ZepAppIds {
public:
    // A new id; 0 when every id is taken.
    int16_t Add() {
        for (int tries = 0; tries < INT16_MAX; ++tries) {
            last_ = static_cast<int16_t>(last_ == INT16_MAX ? 1 : last_ + 1);
            if (ids_.insert(last_).second) {
                return last_;
            }
        }
        return 0;
    }
    // False when id is not registered.
    bool Remove(int16_t id) { return ids_.erase(id) != 0; }
    bool Holds(int16_t id) const { return ids_.count(id) != 0; }

private:
    std::set<int16_t> ids_;
    int16_t last_ = 0;
};
