#include "engines/kit/AppIds.h"

#include "module/engine/KorZep.h"

namespace zepkit {

int32_t AppIds::Register() {
    std::lock_guard<std::mutex> hold(lock_);
    for (int tries = 0; tries < INT16_MAX; ++tries) {
        last_ = static_cast<int16_t>(last_ == INT16_MAX ? 1 : last_ + 1);
        if (ids_.insert(last_).second) {
            return last_;
        }
    }
    return KORZEP_RC_TOO_MANY_APPS;
}

int32_t AppIds::Unregister(int16_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    return ids_.erase(id) != 0 ? 0 : KORZEP_RC_UNKNOWN_APP;
}

bool AppIds::Holds(int16_t id) const {
    std::lock_guard<std::mutex> hold(lock_);
    return ids_.count(id) != 0;
}

}  // namespace zepkit
