// The driver's top-level state machine: waiting for the chip, the reset
// pulse, the start-up checks run from idle, and the version answer.
#include <algorithm>
#include <cstring>

#include "kel/kel_sm.h"
#include "kel_sm_unit.h"
#include "simulation_vmid.h"

namespace Kel {

namespace {
// How long an absent chip waits before it is looked for again.
constexpr double presenceRetryDelay = 1.0;
// The version answer starts with a two-byte header; its text follows.
constexpr Vex::U32 versionHeaderBytes = 2;
}  // namespace

void KelSm::doStateChange(KelState newState) {
  KEL_TRACE(2, "State Change:" << name() << " " << agentState() << "==>" << newState);
  RINGLOG(("State Change:", " ", "==>"), "ppp", name(), enumText(agentState()), enumText(newState));
  agentStateIs(newState);
}

void KelSm::handleStateChange() {
  KEL_TRACE(5, "void Kel::KelSm::handleStateChange()" << " " << agentState());
  RINGLOG(("handleStateChange: "), "p", enumText(agentState()));
  switch (agentState()) {
    case reset_: {
      Hardware::Kel::KelStatus* s = status();
      const bool mayReset =
          s->dedicatedSmbus() && (s->checksComplete() || s->currentChipResets() < config()->maxInitialConsecutiveResets());
      if (!mayReset) return;  // the driver gives up on this chip, silently
      // A version that cannot be had is retried within the start-up reset
      // budget like any failing check (a chip may reject the command while
      // its firmware boots). Without a line to pulse nothing counts the
      // retries, and the version would be asked for again at once, for ever.
      if (versionUnobtainable_ && simulatedWithoutResetLine()) return;
      doCmdCleanup();
      kernelEntropyDeviceEnableNotifyIs(true);
      doReset();
      return;
    }
    case idle_:
      if (kernelEntropyDeviceEnableNotify()) {
        KEL_TRACE(9, "handleStateChange: notifyOnWritable true");
        kernelEntropyDeviceEnableNotifyIs(false);
        if (kernelEntropyFd()) kernelEntropyFd()->notifyOnWritableIs(true);
      }
      if (!status()->checksComplete()) {
        if (mgmtSecurityStatus()->securityChipVersion().empty()) {
          versionUnobtainable_ = false;  // what this read finds decides
          doCall(Kel::m2Information_, 0, false, 0, m2Information_);
        } else if (status()->dedicatedSmbus()) {
          doCall(Kel::genRandomNumber_, 0, false, 0, entropySetup_);
        } else {
          handleHardwareEntropyEnabled();
          status()->checksCompleteIs(true);
        }
      }
      if (agentState() == idle_ && status()->checksComplete() && !pendingCallsEmpty()) doDefferedCall();
      return;
    case call_:
      processCallState();
      return;
    case init_:
    default:
      processInitState();
      return;
  }
}

void KelSm::processInitState() {
  KEL_TRACE(5, "void Kel::KelSm::processInitState()");
  RINGLOG(("processInitState"), "");
  if (hardwarePresent()) {
    doStateChange(reset_);
    return;
  }
  if (clockWatcher()) clockWatcher()->timeMinIs(Vex::now() + presenceRetryDelay);
}

void KelSm::handleTimeout() {
  KEL_TRACE(5, "void Kel::KelSm::handleTimeout()" << " " << agentState());
  RINGLOG(("handleTimeout: "), "p", enumText(agentState()));
  switch (agentState()) {
    case reset_:
      KEL_TRACE(9, "handleTimeout: timeout occurred during reset state");
      return;
    case idle_:
      KEL_TRACE(9, "handleTimeout: timeout occurred during idle state");
      return;
    case call_:
      KEL_TRACE(9, "handleTimeout: timeout occurred during call state");
      responseStateIs(timeout_);
      return;
    case init_:
    default:
      KEL_TRACE(9, "handleTimeout: timeout occurred during init state");
      processInitState();
      return;
  }
}

bool KelSm::hardwarePresent() {
  KEL_TRACE(5, "bool Kel::KelSm::hardwarePresent()");
  if (Fru::Gpo* gpo = config()->reset()) {
    KEL_TRACE(9, "hardwarePresent: Gpo");
    if (gpo->impl()->present()) {
      KEL_TRACE(9, "hardwarePresent: Gpo hardware present");
      return true;
    }
    KEL_TRACE(9, "hardwarePresent: Gpo hardware not present");
  }
  return simulatedMachine();
}

Vex::U32 KelSm::versionTextEnd() const {
  // The text ends at a zero written at m2InfoBytes. That zero stays inside
  // the buffer and inside what the result read fills: a longer configured
  // length shortens the text rather than reaching past the buffer or into
  // bytes of older answers.
  const Vex::U32 size = responseBufferSize();
  if (size == 0) return 0;
  const Vex::U32 readLen = std::min<Vex::U32>(responseByteCnt(), size);
  const Vex::U32 end = std::min({config()->m2InfoBytes(), readLen, size - 1});
  // A zero at the header's end would store an empty text, which reads as
  // "not read yet": the version would be asked for again at once, for ever.
  return end > versionHeaderBytes ? end : 0;
}

int KelSm::processM2Info() {
  KEL_TRACE(5, "int Kel::KelSm::processM2Info()");
  const Vex::U32 end = versionTextEnd();
  // The result read refuses such a length first; it can still come about
  // when the configuration changes while the answer is on its way.
  if (end == 0) {
    versionUnobtainable_ = true;
    return 1;
  }
  auto* bytes = static_cast<char*>(responseBuffer());
  bytes[end] = '\0';
  const char* text = bytes + versionHeaderBytes;
  mgmtSecurityStatus()->securityChipVersionIs(Vex::String8(text, std::strlen(text)));
  return 0;
}

// ---- Reset pulse ----

void KelSm::doReset() {
  try {
    if (vex_doReset_CurrentCase() != vex_doReset_NullCase_) return;
    doReset_TimerIs(Vex::ActivityFacility::clock());
    if (simulatedWithoutResetLine()) {
      // A simulated machine has no line to pulse.
      doStateChange(idle_);
      resetTimerDisarm();
      vex_doReset_CurrentCaseIs(vex_doReset_NullCase_);
      return;
    }
    doResetSet();
    vex_doReset_CurrentCaseIs(vex_doReset_vexWait_0_Case_);
    resetTimerArm();
  } catch (...) {
    vex_doResetException();
  }
}

void KelSm::vex_doResetTimeout() {
  try {
    switch (vex_doReset_CurrentCase()) {
      case vex_doReset_vexWait_0_Case_:
        doResetClear();
        vex_doReset_CurrentCaseIs(vex_doReset_vexWait_1_Case_);
        resetTimerArm();
        return;
      case vex_doReset_vexWait_1_Case_:
        status()->totalChipResetsInc(1);
        status()->currentChipResetsInc(1);
        doStateChange(idle_);
        resetTimerDisarm();
        vex_doReset_CurrentCaseIs(vex_doReset_NullCase_);
        return;
      case vex_doReset_NullCase_:
        return;
    }
  } catch (...) {
    vex_doResetException();
  }
}

// Each phase of the pulse lasts one reset wait, counted on the timer's own
// clock.
void KelSm::resetTimerArm() {
  if (VexDoReset_Timer* t = doReset_TimerWatcher()) {
    t->timeMinIs(t->notifier()->time() + (config() ? configuredDelay(config()->resetWait()) : 0.0));
  }
}

void KelSm::resetTimerDisarm() {
  if (VexDoReset_Timer* t = doReset_TimerWatcher()) t->timeMinIs(Vex::infinity);
}

void KelSm::vex_doResetException() {}

void KelSm::vex_doResetHandle(Vex::U32) { Vex::Ptr<KelSm> keep(this); }

void KelSm::doResetSet() {
  KEL_TRACE(5, "void Kel::KelSm::doResetSet()");
  resetLineIs(true);
}

void KelSm::doResetClear() {
  KEL_TRACE(5, "void Kel::KelSm::doResetClear()");
  resetLineIs(false);
}

// The FRU reset output when there is one, else the pin: 1 holds the chip in
// reset.
void KelSm::resetLineIs(bool asserted) {
  if (Fru::Gpo* gpo = config()->reset()) {
    if (asserted) {
      gpo->impl()->setOutput();
    } else {
      gpo->impl()->clearOutput();
    }
  } else if (Hardware::Gpio::PinConfig* pin = config()->resetPinConfig()) {
    pin->valueIs(asserted ? 1 : 0);
  }
}

// ---- Reset timer ----

void KelSm::VexDoReset_Timer::onTime() {
  if (vexOnAttribute(Vex::Clock::time_)) return;
  if (reacting()) owner()->vex_doResetTimeout();
}

void KelSm::VexDoReset_Timer::handleNotification(Vex::ActivityConfig* activity) {
  Vex::AttributeId id = vexPendingAttribute();
  vexPendingAttributeIs(Vex::noAttribute_);
  if (id == Vex::Clock::time_ || id == Vex::wholeEntity_ || id == Vex::severalAttributes_) {
    if (reacting()) owner()->vex_doResetTimeout();
    return;
  }
  handleDefault(activity, id, true);
}

}  // namespace Kel
