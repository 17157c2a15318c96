// A length an engine hands back is the engine's word, not a fact: it can exceed the space
// it was offered, and a buffer cut or grown to it would give the caller heap bytes that no
// reply put there, or invite the next try to write past the buffer. Every exchange of the
// port takes an engine's length through this one function.
#pragma once

#include <algorithm>

template <typename Length, typename Capacity>
Length EngineLength(Length reported, Capacity capacity) {
    return static_cast<Length>(std::min<Capacity>(reported, capacity));
}
