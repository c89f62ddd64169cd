// The chip driver's log catalogue: six messages about hardware entropy
// generation, and the two ways a handler logs one of them.
//
// The handles are built together, in catalogue order, by
// kelLogCatalogueInit(). The module initialiser calls it as its last step
// while the library loads; an accessor called before that builds the whole
// catalogue first, so a handle is never missing and the order never changes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <sstream>

#include "vex/log.h"

namespace Kel {

// Builds the six handles in catalogue order; later calls do nothing. They are
// destroyed at exit in the reverse order.
void kelLogCatalogueInit();

Vex::LogHandle& logSecurityHwEntropyStart();        // SECURITY_HW_ENTROPY_START, no arguments
Vex::LogHandle& logSecurityHwEntropyStop();         // SECURITY_HW_ENTROPY_STOP, no arguments
Vex::LogHandle& logSecurityHwEntropyUnsupported();  // SECURITY_HW_ENTROPY_UNSUPPORTED, reason
Vex::LogHandle& logSecurityHwEntropyFatalError();   // SECURITY_HW_ENTROPY_FATAL_ERROR, what, detail
Vex::LogHandle& logSecurityHwEntropyError();        // SECURITY_HW_ENTROPY_ERROR, error text
Vex::LogHandle& logSecurityHwEntropyRecover();      // SECURITY_HW_ENTROPY_RECOVER, no arguments

// A message without arguments: rate-limited under the key 0 alone.
void logMessage(Vex::LogHandle& handle);

namespace detail {
template <class T>
Vex::String8 logArgText(const T& value) {
  std::ostringstream s;
  s << value;
  return Vex::String8(s.str());
}
// The key is the concatenation of the leading texts; the handle's own
// hash is mixed in for okToLog only. Returns the key's hash through keyHash.
bool logKeyAllowed(Vex::LogHandle& handle, const Vex::String8* keyTexts, std::size_t keyCount,
                   Vex::U32& keyHash);
}  // namespace detail

// A message with arguments (texts, numbers, anything with operator<<). The
// first rateLimitArgs() of them form the rate-limit key; the others are
// turned into text only once the rate limit lets the message through.
template <class... Args>
  requires(sizeof...(Args) > 0)
void logMessage(Vex::LogHandle& handle, const Args&... args) {
  constexpr std::size_t count = sizeof...(Args);
  std::array<Vex::String8, count> texts;
  const std::size_t keyCount = std::min<std::size_t>(handle.rateLimitArgs(), count);
  std::size_t i = 0;
  ((i < keyCount ? (void)(texts[i] = detail::logArgText(args)) : (void)0, ++i), ...);
  Vex::U32 keyHash = 0;
  if (!detail::logKeyAllowed(handle, texts.data(), keyCount, keyHash)) return;
  i = 0;
  ((i >= keyCount ? (void)(texts[i] = detail::logArgText(args)) : (void)0, ++i), ...);
  handle.log(keyHash, texts.data(), count);
}

}  // namespace Kel
