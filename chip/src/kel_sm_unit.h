// What every source file of the chip driver's unit shares: its trace points
// and the name its ring trace records carry.
#pragma once

#include "kel/kel_trace.h"
#include "ringlog/ringlog.h"

namespace Kel {
inline constexpr const char* ringlogSourceUnit = "KelSm";
// The queue's key of the one entropy call it may hold.
inline constexpr const char* entropyCallKey = "genRandomNumberReq";
}  // namespace Kel
