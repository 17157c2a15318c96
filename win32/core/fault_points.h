// Where the layer's functions ask whether a test wants this call to fail (faults.h).
#pragma once

namespace kordlls::faults {
// True when this call of function is to fail (and counts it). Cheap when nothing is set.
bool ShouldFail(const char* function);
// The same, with the errno the test chose in *error.
bool ShouldFail(const char* function, int* error);
}  // namespace kordlls::faults
