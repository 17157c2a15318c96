// The exported ZepDescribe of an engine that describes its codes: it runs the engine's
// unguarded::ZepDescribe under the guard of the other entry points (GuardedEntries.h).
// Apart from them because the entry point is optional: an engine without it includes
// neither this nor defines it. Included by exactly one source file of an engine.
#pragma once

#include "module/engine/KorZep.h"
#include "win32/core/entry_guard.h"

namespace unguarded {

int32_t ZepDescribe(int32_t code, char* text, uint16_t* length);

}  // namespace unguarded

extern "C" int32_t ZepDescribe(int32_t code, char* text, uint16_t* length) {
    return kordlls::Contained(KORZEP_RC_OUT_OF_MEMORY,
                              [&] { return unguarded::ZepDescribe(code, text, length); });
}
