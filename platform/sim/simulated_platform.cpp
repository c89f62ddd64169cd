/*
 * Builds a stand-alone platform out of simulated parts and reports its state as text or JSON. The
 * constructor installs the cell id and, if asked, a simulated kernel, places the directories and
 * status entities at their paths, and then adds chips and clients; the destructor cuts the
 * callbacks and puts the process-wide settings back. A chip is present while its status entry
 * exists, but its bus, chip state and configuration sit in `chips_` from the first add and outlive
 * removal. `summary` and `json` go through the same `forEach...` helpers, so the fields those
 * helpers cover agree in both.
 */
#include "sim/simulated_platform.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "cell/cell.h"
#include "vex/activity.h"

namespace Sim {

namespace {

using Json = nlohmann::ordered_json;

template <class T, class... A>
Vex::Ptr<T> make(A&&... args) {
  return Vex::VFPtrInterface::allocate<T>(std::forward<A>(args)...);
}

// Holds the default activity's delivery back for a scope, so that a change
// made of several steps reaches deferring observers only once it is whole.
class DeliveryHeld {
 public:
  // `was_` is read from `sm_` before the body turns deferral on, so it holds the state from before
  // this scope. That depends on `sm_` being declared first.
  DeliveryHeld() : sm_(Vex::activityManager()->defaultActivitySm()), was_(sm_->deferDelivery()) {
    sm_->deferDeliveryIs(true);
  }
  // Restores the earlier state rather than plain false, so a scope nested in another one leaves
  // delivery held until the outer one ends.
  ~DeliveryHeld() { sm_->deferDeliveryIs(was_); }
  DeliveryHeld(const DeliveryHeld&) = delete;
  DeliveryHeld& operator=(const DeliveryHeld&) = delete;

 private:
  Vex::ActivitySm* sm_;
  bool was_;
};

void appendNumber(std::string& out, Vex::U64 v) { out += std::to_string(v); }

// Always two digits of the low byte: prefix `\x` and 7 give `\x07`. The buffer leaves room for a
// prefix of at most five characters; a longer one would push the digits out.
void appendHex2(std::string& out, const char* prefix, unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%s%02x", prefix, v & 0xffu);
  out += buf;
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8Sequence(const std::string& s, std::size_t i) {
  // Through unsigned char, because plain char may be signed and bytes from 0x80 up would then
  // compare as negative numbers.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Requires i < s.size(): this first byte is read without a check, while `cont` checks its own
  // index.
  const unsigned char c = at(i);
  const std::size_t left = s.size() - i;
  auto cont = [&](std::size_t k) { return k < s.size() && (at(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out since they could only encode ASCII in two bytes; the smallest pair,
  // C2 80, is U+0080.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    const unsigned char c1 = at(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char c1 = at(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  // What comes here cannot begin a sequence: a lone continuation byte (0x80 to 0xBF), 0xC0, 0xC1,
  // or 0xF5 and above.
  return 0;
}

std::string boolText(bool b) { return b ? "true" : "false"; }

// One status entity's fields, in declaration order, through `field(name, value)`.
template <class F>
void forEachStatusField(const Hardware::Kel::KelStatus& s, F&& field) {
// The attribute list hands over a type, a name and a capitalised name; only the name is used, once
// as text and once as the getter. An attribute added to the list therefore shows up in both
// reports, provided `textValue` and `jsonValue` accept its type.
#define SIM_STATUS_FIELD(type, name, Cap) field(#name, s.name());
  KEL_STATUS_ATTRS(SIM_STATUS_FIELD)
#undef SIM_STATUS_FIELD
}

template <class F>
void forEachSecurityStatusField(const Mgmt::Security::Status& s, F&& field) {
#define SIM_SECURITY_FIELD(type, name, Cap) field(#name, s.name());
  MGMT_SECURITY_STATUS_ATTRS(SIM_SECURITY_FIELD)
#undef SIM_SECURITY_FIELD
}

template <class F>
void forEachKernelFigure(const SimulatedPlatform::KernelFigures& k, F&& field) {
  // Passed as a String8 so that the callbacks reach the overloads that quote the text or make it
  // valid UTF-8.
  field("entropyLink", Vex::String8(k.entropyLink));
  field("readWakeupThreshold", k.readWakeupThreshold);
  field("writeWakeupThreshold", k.writeWakeupThreshold);
  field("poolSize", k.poolSize);
  field("poolLevel", k.poolLevel);
  field("numbersAdded", k.numbersAdded);
  field("bitsCredited", k.bitsCredited);
}

// The order here is the order printed in the summary and, as the JSON type keeps insertion order,
// in the JSON too.
template <class F>
void forEachBusCounter(const BusCounters& c, F&& field) {
  field("started", c.started);
  field("completed", c.completed);
  field("failed", c.failed);
  field("aborted", c.aborted);
  field("hung", c.hung);
  field("stopped", c.stopped);
  field("rejected", c.rejected);
}

// The callbacks choose among these by the static type of the field, which is why a bool prints as
// true or false and text comes out quoted and escaped.
std::string textValue(bool v) { return boolText(v); }
std::string textValue(int v) { return std::to_string(v); }
std::string textValue(Vex::U32 v) { return std::to_string(v); }
std::string textValue(Vex::U64 v) { return std::to_string(v); }
std::string textValue(const Vex::String8& v) { return quotedText(v); }

// A value of the JSON document: strings as valid UTF-8, and seconds to nine
// significant digits (what lies past them is the noise of subtracting two
// clock readings).
template <class V>
Json jsonValue(const V& v) {
  // Taken for types the JSON library converts by itself. A std::string would match this template
  // exactly and bypass `jsonText`, so text must arrive as a String8.
  return v;
}
Json jsonValue(const Vex::String8& v) { return jsonText(v); }
// Printing and reading back does the rounding: 0.30000000000000004 prints as 0.3 and is stored as
// the double nearest to 0.3.
Json jsonValue(double v) { return std::strtod(Vex::format("%.9g", v).c_str(), nullptr); }

// A client's latencies by the fractions the summary gives, by name.
template <class F>
void forEachLatency(const ClientCounts& c, F&& field) {
  // The result of `latency` is dereferenced unchecked, so callers must first see that `latencies`
  // is not empty, as both reports do.
  const std::pair<const char*, double> fractions[] = {{"min", 0.0}, {"median", 0.5}, {"p99", 0.99}};
  for (const auto& [name, fraction] : fractions) field(name, *c.latency(fraction));
}

}  // namespace

// Well-formed sequences are copied whole, and each byte that starts none is re-encoded on its own,
// so the output is valid UTF-8 for any input. The mapping cannot be undone: a stray E9 and a
// proper C3 A9 both come out as C3 A9.
std::string jsonText(const Vex::String8& str) {
  const std::string& s = str.str();
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t n = utf8Sequence(s, i)) {
      out.append(s, i, n);
      i += n;
      continue;
    }
    // A stray byte is never ASCII: the code point U+0080 to U+00FF, in two bytes.
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    // For a stray 0xE9 the top two bits give 0xC0 | 3 = 0xC3, and the low six give 0x80 | 0x29 =
    // 0xA9 on the next line.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Yields printable ASCII on a single line, whatever the bytes: a newline becomes `\n`, and the two
// UTF-8 bytes C3 A9 become `\xc3\xa9`.
std::string quotedText(const Vex::String8& str) {
  std::string out = "\"";
  for (const char ch : str.str()) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      // `continue` moves the loop to the next character, so an escaped one never reaches the
      // general test after the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c >= 0x7F)
      appendHex2(out, "\\x", c);
    else
      out += ch;
  }
  out += '"';
  return out;
}

// A chip's own entry replaces the common configuration as a whole; nothing is merged field by
// field. The reference points into these settings and lasts only as long as the entry does.
const ChipConfig& PlatformSettings::configFor(const Vex::Name& chip) const {
  auto it = chipConfigs.find(chip);
  return it == chipConfigs.end() ? chipConfig : it->second;
}

SimulatedPlatform::SimulatedPlatform(PlatformSettings settings)
    : settings_(std::move(settings)), previousCellId_(Cell::cellId()) {
  // The old id was saved in the initialiser list, before this overwrites it. The id is set ahead
  // of the `Cell::path` calls below.
  Cell::cellIdIs(settings_.cellId);
  if (settings_.simulatedKernel) {
    kernel_ = std::make_unique<SimulatedKernel>();
    // The call returns the interface it replaces, which the destructor needs to put back.
    previousKernel_ = Kernel::interfaceIs(kernel_.get());
  }

  entityManager_ = make<Ledger::EntityManager>(settings_.sysname);
  configParentDir_ = make<Vex::Dir>("config");
  statusParentDir_ = make<Vex::Dir>("status");
  configDir_ = make<Hardware::Kel::AllConfigDir>("all");
  statusDir_ = make<Hardware::Kel::AllStatusDir>("all");
  // The "all" directories are reachable in two ways, as a child of their parent directory and at
  // their own path below; both lead to the same entity.
  configParentDir_->entityPtrIs(configDir_);
  statusParentDir_->entityPtrIs(statusDir_);
  securityConfig_ = make<Mgmt::Security::Config>("config");
  securityConfig_->entropySourceHardwareIs(settings_.entropySourceHardware);
  securityStatus_ = make<Mgmt::Security::Status>("status");
  securityStatus_->securityChipVersionIs(settings_.securityChipVersion);
  requestParentDir_ = make<Vex::Dir>("request");
  responseParentDir_ = make<Vex::Dir>("response");
  pciDeviceStatusDir_ = make<Hardware::PciDeviceStatusDir>("pciDeviceStatusDir");
  redundancyStatus_ = make<Redundancy::RedundancyStatus>("redundancyStatus");
  redundancyStatus_->protocolIs(settings_.redundancyProtocol);
  redundancyStatus_->modeIs(settings_.redundancyMode);

  // The last argument of `place` records whether the path is expected to be mounted for writing.
  // It has no effect on the placing itself and is read only by `notMountedForWrite`.
  place("hardware/kel/config", configParentDir_, false);
  place(Cell::path("hardware/kel/status", 0), statusParentDir_, true);
  place("hardware/kel/config/all", configDir_, false);
  place(Cell::path("hardware/kel/status/all", 0), statusDir_, true);
  place("mgmt/security/config", securityConfig_, false);
  place(Cell::path("mgmt/security/status", 0), securityStatus_, true);
  place("hardware/kel/request", requestParentDir_, false);
  place("hardware/kel/response", responseParentDir_, true);
  place(Cell::path("hardware/pciDeviceStatusDir", 0), pciDeviceStatusDir_, false);

  // Needs the directories made above. A name listed twice is harmless: the second `addChip` finds
  // the status entry and returns false.
  for (const auto& name : settings_.chips) addChip(name);
  for (U32 i = 0; i < settings_.clients; ++i) {
    ClientSettings c = settings_.client;
    // Gives each client a seed of its own: with a base seed of 7, client0 gets 7, client1 gets 8
    // and client2 gets 9.
    c.seed += i;
    // All clients share one request and one response directory. The callback captures `this`, so
    // no client may outlive the platform's other members.
    clients_.push_back(std::make_unique<SimulatedClient>(
        Vex::Name("client" + std::to_string(i)), requestParentDir_, responseParentDir_, c,
        [this](const std::vector<U8>& request, std::optional<U8> argument, const std::vector<U8>& answer) {
          return authAnswerMatches(request, argument, answer);
        }));
  }
}

void SimulatedPlatform::startClients() {
  for (auto& c : clients_) c->start();
}

// The caller does not say which chip answered, so an answer counts as right if any chip in
// `chips_` would have given it. Removed chips are tried too, and with no chips the result is
// false.
bool SimulatedPlatform::authAnswerMatches(const std::vector<U8>& request, std::optional<U8> argument,
                                          const std::vector<U8>& answer) const {
  for (const auto& [name, parts] : chips_) {
    // What the result read delivers: the answer, then zeros.
    std::vector<U8> expected = parts.bus->chip().authAnswer(request, argument);
    // Only the low byte of the configured size counts: 0x120 gives 32 bytes. A shorter answer is
    // padded with zeros and a longer one cut, and the comparison then demands equal length as
    // well. The size is read from the live configuration, so a later change to it applies here.
    expected.resize(parts.config->authMBytes() & 0xFFu, 0);
    if (expected == answer) return true;
  }
  return false;
}

SimulatedPlatform::~SimulatedPlatform() {
  // Clients go first, because their callback calls `authAnswerMatches`, which reads `chips_`.
  clients_.clear();
  // The reset lines stop reaching the chips: whoever still holds a
  // configuration drives a line that goes nowhere.
  for (auto& [name, parts] : chips_) {
    // Null for a chip wired as `pinOnly_`, which was given no gpo. Clearing `onChange` also drops
    // the reference to the bus that the callback holds.
    if (auto* gpo = parts.config->reset()) gpo->impl()->onChange = nullptr;
    if (auto* pin = parts.config->resetPinConfig()) pin->onChange = nullptr;
  }
  // Done while `kernel_` is still alive, since members are destroyed after this body, so the
  // installed interface never points at a dead object. Platforms whose lifetimes overlap must be
  // destroyed in reverse order of construction, because each restores what it found.
  if (kernel_) Kernel::interfaceIs(previousKernel_);
  Cell::cellIdIs(previousCellId_);
}

// Besides placing the entity it remembers the path, which is what the two mount checks below go
// through, in order of placing.
void SimulatedPlatform::place(const Vex::String8& path, const Vex::Ptr<Vex::Entity>& entity, bool written) {
  entityManager_->entityIs(path, entity);
  placed_.push_back({path, written});
}

std::vector<Vex::String8> SimulatedPlatform::notMounted() const {
  std::vector<Vex::String8> paths;
  for (const auto& p : placed_)
    if (!entityManager_->mounted(p.path)) paths.push_back(p.path);
  return paths;
}

// Skips paths that are not mounted at all, since `notMounted` lists those; a path thus appears in
// at most one of the two lists.
std::vector<Vex::String8> SimulatedPlatform::notMountedForWrite() const {
  std::vector<Vex::String8> paths;
  for (const auto& p : placed_)
    if (p.written && entityManager_->mounted(p.path) && !entityManager_->writable(p.path)) paths.push_back(p.path);
  return paths;
}

// Makes a chip's bus, simulated chip and configuration entry the first time a name is seen, and
// afterwards returns the same parts.
const SimulatedPlatform::ChipParts& SimulatedPlatform::partsFor(const Vex::Name& name, const ChipConfig& values) {
  // For a known name `values` is ignored: a chip removed and added again keeps its first
  // configuration and the state of its bus.
  if (auto it = chips_.find(name); it != chips_.end()) return it->second;

  ChipParts parts;
  parts.values = values;
  ChipSettings chipSettings = values.chip;
  // Mixing in the name gives chips that share one configuration different secrets, and so lets
  // their answers differ.
  chipSettings.secret = chipSettings.secret + ":" + name.string();
  parts.bus = make<SimulatedBus>(name, chipSettings, settings_.bus);
  SimulatedChip& chip = parts.bus->chip();
  for (const auto& f : values.faults) chip.faultAppend(f);
  for (U8 code : values.invalidCommands) chip.invalidCommandIs(code, true);
  chip.chipAbsentIs(values.chipAbsent);

  // The configuration entry is made here, before anything is in it, but
  // nothing acts on configuration entries coming: a chip is its status entry.
  auto config = configDir_->kelConfigIs(name);
  config->ilexDescIs(make<Hardware::IlexDesc>(name, parts.bus));
  // A local pointer for the callback to copy: `parts` is moved from at the end, and the copy keeps
  // the bus alive for as long as a reset line can call it.
  Vex::Ptr<SimulatedBus> bus = parts.bus;
  auto wire = [bus](bool asserted) { bus->chip().resetAsserted(asserted); };
  // Three cases: `pinOnly_` leaves the configuration without a gpo, `gpo_` adds one marked
  // present, and any other value adds one marked not present. The pin below is made and wired in
  // every case.
  if (values.resetLine != ResetLine::pinOnly_) {
    auto gpo = make<Fru::Gpo>(Vex::Name(name.str() + ".reset"));
    gpo->impl()->presentIs(values.resetLine == ResetLine::gpo_);
    gpo->impl()->onChange = wire;
    config->resetIs(gpo);
  }
  auto pin = make<Hardware::Gpio::PinConfig>(Vex::Name(name.str() + ".resetPin"));
  pin->onChange = wire;
  config->resetPinConfigIs(pin);
  config->rngBytesIs(values.rngBytes);
  config->m2InfoBytesIs(values.m2InfoBytes);
  config->authMBytesIs(values.authMBytes);
  config->maxResponseSizeIs(values.maxResponseSize);
  // Each of these limits is written twice, as the default and as the value in force, so the two
  // start out equal.
  config->defaultMaxRngVerifyFailIs(values.maxRngVerifyFail);
  config->maxRngVerifyFailIs(values.maxRngVerifyFail);
  config->defaultMaxConsecutiveResetsIs(values.maxConsecutiveResets);
  config->maxConsecutiveResetsIs(values.maxConsecutiveResets);
  config->defaultMaxInitialConsecutiveResetsIs(values.maxInitialConsecutiveResets);
  config->maxInitialConsecutiveResetsIs(values.maxInitialConsecutiveResets);
  config->resetWaitIs(values.resetWait);
  config->cmdCompletionPollIs(values.cmdCompletionPoll);
  config->cmdTimeoutIs(values.cmdTimeout);
  parts.config = config;
  return chips_.emplace(name, std::move(parts)).first->second;
}

bool SimulatedPlatform::addChip(const Vex::Name& name) { return addChip(name, settings_.configFor(name)); }

bool SimulatedPlatform::addChip(const Vex::Name& name, const ChipConfig& config) {
  // The status entry alone decides whether the chip exists; if it does, nothing is changed, not
  // even its configuration.
  if (statusDir_->kelStatus(name)) return false;
  // Comes before the status entry, so that whoever reacts to the entry finds the configuration
  // already filled in.
  const ChipParts& parts = partsFor(name, config);
  // Held until the return, so deferring observers meet the new entry with both attributes below
  // already set.
  DeliveryHeld held;
  auto status = statusDir_->kelStatusIs(name);
  // Taken from the stored values, not from `config`: on a second add the two may differ, and the
  // stored ones match the existing bus and chip.
  status->dedicatedSmbusIs(parts.values.dedicatedSmbus);
  status->authMCapableIs(parts.values.authMCapable);
  return true;
}

// Deletes only the status entry. The bus, the chip's state and the configuration stay, and
// `addChip` picks them up again.
bool SimulatedPlatform::removeChip(const Vex::Name& name) { return static_cast<bool>(statusDir_->kelStatusDel(name)); }

bool SimulatedPlatform::hasChip(const Vex::Name& name) const { return static_cast<bool>(statusDir_->kelStatus(name)); }

// Names every chip ever added, removed ones included; `hasChip` tells which are present now.
std::vector<Vex::Name> SimulatedPlatform::chipNames() const {
  std::vector<Vex::Name> names;
  for (const auto& [name, parts] : chips_) names.push_back(name);
  return names;
}

// The pointer is borrowed from `chips_`. It is null for a name never added here, but remains
// available after `removeChip`.
SimulatedBus* SimulatedPlatform::bus(const Vex::Name& name) const {
  auto it = chips_.find(name);
  return it == chips_.end() ? nullptr : it->second.bus.ptr();
}

SimulatedChip* SimulatedPlatform::chip(const Vex::Name& name) const {
  auto* b = bus(name);
  return b ? &b->chip() : nullptr;
}

Vex::Ptr<Hardware::Kel::KelConfig> SimulatedPlatform::chipConfig(const Vex::Name& name) const {
  return configDir_->kelConfig(name);
}

Vex::Ptr<Hardware::Kel::KelStatus> SimulatedPlatform::chipStatus(const Vex::Name& name) const {
  return statusDir_->kelStatus(name);
}

namespace {

// Every chip either configured here or listed in the status directory.
std::set<Vex::Name> allChipNames(const std::vector<Vex::Name>& configured, const Hardware::Kel::AllStatusDir& dir) {
  // The set drops names found in both places and sorts them, which gives the reports a stable
  // order.
  std::set<Vex::Name> names(configured.begin(), configured.end());
  dir.kelStatuses().forEach([&](const Vex::Name& n, const auto&) { names.insert(n); });
  return names;
}

Json jsonArray(const std::vector<Vex::String8>& texts) {
  // Starts as an array so that no texts print as [] and not as null.
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(jsonText(t));
  return out;
}

}  // namespace

// A copy of the figures at this moment, or nothing without a simulated kernel. A caller can take
// one when a run ends and hand it to `summary` or `json` later, to be shown next to the current
// figures.
std::optional<SimulatedPlatform::KernelFigures> SimulatedPlatform::kernelFigures() const {
  if (!kernel_) return std::nullopt;
  KernelFigures k;
  k.entropyLink = kernel_->entropyLinkTarget();
  k.readWakeupThreshold = kernel_->readWakeupThreshold();
  k.writeWakeupThreshold = kernel_->writeWakeupThreshold();
  k.poolSize = kernel_->poolSize();
  k.poolLevel = kernel_->poolLevel();
  k.numbersAdded = kernel_->addEntropyCalls().total();
  k.bitsCredited = kernel_->creditedBits();
  return k;
}

namespace {

std::string kernelText(const char* title, const SimulatedPlatform::KernelFigures& k) {
  std::string out = std::string(title) + ":\n";
  forEachKernelFigure(k, [&](const char* field, const auto& v) { out += "  " + std::string(field) + " " + textValue(v) + "\n"; });
  return out;
}

Json kernelJson(const SimulatedPlatform::KernelFigures& k) {
  Json o = Json::object();
  forEachKernelFigure(k, [&](const char* field, const auto& v) { o[field] = jsonValue(v); });
  return o;
}

}  // namespace

Vex::String8 SimulatedPlatform::summary(const std::optional<KernelFigures>& atEndOfRun) const {
  std::string out;
  out += "platform " + quotedText(entityManager_->sysname()) + ", cell " + std::to_string(Cell::cellId()) + "\n";
  for (const auto& name : allChipNames(chipNames(), *statusDir_)) {
    out += "chip " + name.str() + ":";
    auto status = statusDir_->kelStatus(name);
    out += status ? "\n" : " (no status entry)\n";
    // A chip without a status entry still gets its bus line below, and one known only from the
    // status directory gets its fields but no bus line.
    if (status)
      forEachStatusField(*status, [&](const char* field, auto v) { out += "  " + std::string(field) + " " + textValue(v) + "\n"; });
    if (auto* b = bus(name)) {
      out += "  bus";
      forEachBusCounter(b->counters(), [&](const char* field, Vex::U64 v) {
        out += " " + std::string(field) + "=";
        appendNumber(out, v);
      });
      out += "\n";
    }
  }
  out += "mgmt security status:\n";
  forEachSecurityStatusField(*securityStatus_,
                             [&](const char* field, const auto& v) { out += "  " + std::string(field) + " " + textValue(v) + "\n"; });
  out += "mgmt security config:\n  entropySourceHardware " + boolText(securityConfig_->entropySourceHardware()) + "\n";
  out += "redundancy status: protocol " + std::to_string(redundancyStatus_->protocol()) + ", mode " +
         std::to_string(redundancyStatus_->mode()) + "\n";
  if (atEndOfRun) out += kernelText("kernel at the end of the run", *atEndOfRun);
  // The title says "now" only when an earlier snapshot was printed above it and the two need
  // telling apart.
  if (const auto now = kernelFigures()) out += kernelText(atEndOfRun ? "kernel now" : "kernel", *now);
  for (const auto& client : clients_) {
    // One copy serves the whole entry, so the counts and the latencies come from the same reading.
    const ClientCounts c = client->counts();
    out += "client " + client->name().str() + ": posted " + std::to_string(c.posted) + ", answered " +
           std::to_string(c.answered) + ", unanswered " + std::to_string(c.unanswered) + ", wrong " +
           std::to_string(c.wrong) + "\n";
    if (c.latencies.empty()) continue;
    out += "  latency";
    const char* separator = " ";
    forEachLatency(c, [&](const char* name, double seconds) {
      // Latencies are kept in seconds and shown in milliseconds: 0.00125 prints as 1.250 ms. The
      // separator is a space before the first figure and a comma from then on.
      out += separator + std::string(name) + " " + Vex::format("%.3f", seconds * 1000.0).str() + " ms";
      separator = ", ";
    });
    out += "\n";
  }
  for (const auto& path : notMounted()) out += "not mounted: " + path.str() + "\n";
  for (const auto& path : notMountedForWrite()) out += "not mounted for write: " + path.str() + "\n";
  return out;
}

Vex::String8 SimulatedPlatform::json(const std::optional<KernelFigures>& atEndOfRun) const {
  Json chips = Json::array();
  for (const auto& name : allChipNames(chipNames(), *statusDir_)) {
    auto status = statusDir_->kelStatus(name);
    Json fields;  // null without a status entry
    // Indexing a null value with a key turns it into an object, so `fields` becomes one at its
    // first field; the counters and latencies below work the same way.
    if (status) forEachStatusField(*status, [&](const char* field, auto v) { fields[field] = jsonValue(v); });
    Json counters;  // null for a chip that was never configured
    if (auto* b = bus(name)) forEachBusCounter(b->counters(), [&](const char* field, Vex::U64 v) { counters[field] = v; });
    chips.push_back({{"name", jsonValue(name.string())},
                     {"present", static_cast<bool>(status)},
                     {"status", std::move(fields)},
                     {"bus", std::move(counters)}});
  }

  Json security = Json::object();
  forEachSecurityStatusField(*securityStatus_, [&](const char* field, const auto& v) { security[field] = jsonValue(v); });
  // An object from the start, so without a snapshot or a simulated kernel it prints as {}.
  Json kernel = Json::object();
  if (atEndOfRun) kernel["atEndOfRun"] = kernelJson(*atEndOfRun);
  if (const auto now = kernelFigures()) kernel["now"] = kernelJson(*now);
  Json clients = Json::array();
  for (const auto& client : clients_) {
    const ClientCounts c = client->counts();
    // In seconds here, unlike the milliseconds of the summary.
    Json latency;  // null without an answer
    if (!c.latencies.empty())
      forEachLatency(c, [&](const char* name, double seconds) { latency[name] = jsonValue(seconds); });
    clients.push_back({{"name", jsonValue(client->name().string())},
                       {"posted", c.posted},
                       {"answered", c.answered},
                       {"unanswered", c.unanswered},
                       {"wrong", c.wrong},
                       {"latency", std::move(latency)}});
  }

  // A braced list made up of pairs that begin with a string becomes an object. An object with a
  // single key therefore needs double braces; with one pair of braces it would be a two-element
  // array.
  const Json top = {{"sysname", jsonValue(entityManager_->sysname())},
                    {"cell", Cell::cellId()},
                    {"chips", std::move(chips)},
                    {"mgmtSecurityStatus", std::move(security)},
                    {"mgmtSecurityConfig", {{"entropySourceHardware", securityConfig_->entropySourceHardware()}}},
                    {"redundancyStatus", {{"protocol", redundancyStatus_->protocol()}, {"mode", redundancyStatus_->mode()}}},
                    {"kernel", std::move(kernel)},
                    {"clients", std::move(clients)},
                    {"notMounted", jsonArray(notMounted())},
                    {"notMountedForWrite", jsonArray(notMountedForWrite())}};
  // Every string in it is valid UTF-8, so the strict dump never throws.
  return top.dump() + "\n";
}

}  // namespace Sim
