// The application ids an engine hands out through ZepRegisterApp: from 1, never two
// registered applications with one id, wrapping past INT16_MAX. Every operation takes the
// ids' own lock, so an engine calls them from any thread; one that must keep other state
// in step with a registration (its alert subscriptions) holds its own lock around both,
// and never calls back into an engine lock from here.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>

namespace zepkit {

class AppIds {
public:
    // ZepRegisterApp's answer: a new id, or KORZEP_RC_TOO_MANY_APPS when every id is taken.
    int32_t Register();
    // ZepUnregisterApp's answer: 0, or KORZEP_RC_UNKNOWN_APP when id is not registered.
    int32_t Unregister(int16_t id);
    bool Holds(int16_t id) const;

private:
    mutable std::mutex lock_;
    std::set<int16_t> ids_;
    int16_t last_ = 0;
};

}  // namespace zepkit
