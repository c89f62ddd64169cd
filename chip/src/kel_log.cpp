/*
 * Builds the six hardware entropy log messages and decides whether one may be logged now. The
 * accessors first run the catalogue initialiser and then hand out a reference to one shared
 * handle, so asking for one message builds all six. Both logging helpers put a key to the handle's
 * okToLog before anything is written: a plain message uses key 0, one with key texts a hash made
 * from them.
 */
#include "kel/kel_log.h"

#include <mutex>

namespace Kel {

namespace {

// Each handle is a function-local static so that the handles are destroyed
// in the reverse of the order in which kelLogCatalogueInit built them.
Vex::LogHandle& startHandle() {
  static Vex::LogHandle h("SECURITY_HW_ENTROPY_START", Vex::LogSeverity(6),
                          "Hardware entropy generation started.",
                          "Notification that the hardware entropy generation is running.",
                          Vex::NoActionRequired, 0.0, 1.0, 0);
  return h;
}

Vex::LogHandle& stopHandle() {
  static Vex::LogHandle h("SECURITY_HW_ENTROPY_STOP", Vex::LogSeverity(6),
                          "Hardware entropy generation stopped.",
                          "Notification that the hardware entropy generation is not running.",
                          Vex::NoActionRequired, 0.0, 1.0, 0);
  return h;
}

Vex::LogHandle& unsupportedHandle() {
  static Vex::LogHandle h(
      "SECURITY_HW_ENTROPY_UNSUPPORTED", Vex::LogSeverity(4),
      "%s does not support hardware entropy generation.",
      "Hardware entropy generation not supported on platform for the given reason.",
      Vex::NoActionRequired, 0.0, 1.0, 0);
  return h;
}

// The two placeholders are filled in order by the caller's texts: KelSm passes "Memory allocation
// failed" and "response buffer", which reads "Hardware entropy generation failed: Memory
// allocation failed: response buffer".
Vex::LogHandle& fatalErrorHandle() {
  static Vex::LogHandle h("SECURITY_HW_ENTROPY_FATAL_ERROR", Vex::LogSeverity(3),
                          "Hardware entropy generation failed: %s: %s",
                          "Hardware entropy generation failed due to an unrecoverable error. "
                          "The Kel agent will restart.",
                          Vex::CallSupportIfPersists, 0.0, 1.0, 0);
  return h;
}

Vex::LogHandle& errorHandle() {
  static Vex::LogHandle h(
      "SECURITY_HW_ENTROPY_ERROR", Vex::LogSeverity(3),
      "Hardware entropy generation is encountering errors: %s",
      "Hardware entropy generation is experiencing problems and the device is being reset. "
      "The SECURITY_HW_ENTROPY_RECOVER message will be logged when the device is functioning "
      "properly.",
      Vex::CallSupportIfPersists, 0.0, 1.0, 0);
  return h;
}

// Pairs with the error message: KelSm logs this one at the first successful command after an error
// was logged, then clears its mark so that a later error can be logged again.
Vex::LogHandle& recoverHandle() {
  static Vex::LogHandle h("SECURITY_HW_ENTROPY_RECOVER", Vex::LogSeverity(3),
                          "Hardware entropy generation is now working properly.",
                          "Hardware entropy was experiencing problems which have been corrected "
                          "and the device is functioning properly again.",
                          Vex::NoActionRequired, 0.0, 1.0, 0);
  return h;
}

}  // namespace

void kelLogCatalogueInit() {
  static std::once_flag built;
  // Threads that arrive during the first run wait for it to end, so none gets a handle ahead of
  // the fixed order. The order of the calls inside is what sets the order of construction.
  std::call_once(built, [] {
    startHandle();
    stopHandle();
    unsupportedHandle();
    fatalErrorHandle();
    errorHandle();
    recoverHandle();
  });
}

Vex::LogHandle& logSecurityHwEntropyStart() {
  kelLogCatalogueInit();
  return startHandle();
}

Vex::LogHandle& logSecurityHwEntropyStop() {
  kelLogCatalogueInit();
  return stopHandle();
}

Vex::LogHandle& logSecurityHwEntropyUnsupported() {
  kelLogCatalogueInit();
  return unsupportedHandle();
}

Vex::LogHandle& logSecurityHwEntropyFatalError() {
  kelLogCatalogueInit();
  return fatalErrorHandle();
}

Vex::LogHandle& logSecurityHwEntropyError() {
  kelLogCatalogueInit();
  return errorHandle();
}

Vex::LogHandle& logSecurityHwEntropyRecover() {
  kelLogCatalogueInit();
  return recoverHandle();
}

void logMessage(Vex::LogHandle& handle) {
  if (handle.okToLog(0)) handle.log(0, nullptr, 0);
}

namespace detail {

// Joins the texts in order, with nothing between them, and hashes the result. keyHash is set even
// when the answer is false; with a keyCount of 0 it is the hash of an empty string and keyTexts is
// not read.
bool logKeyAllowed(Vex::LogHandle& handle, const Vex::String8* keyTexts, std::size_t keyCount,
                   Vex::U32& keyHash) {
  Vex::String8 key;
  for (std::size_t i = 0; i < keyCount; ++i) key += keyTexts[i];
  keyHash = Vex::stringHash(key);
  // Mixing in the message's own hash keeps equal texts under two messages from sharing a key, as
  // long as their id hashes differ.
  return handle.okToLog(handle.idHash() ^ keyHash);
}

}  // namespace detail

}  // namespace Kel
