// The fields and collections of the platform's management, redundancy and
// request API entities: each setter tells its own observer method, once per
// change, and the keyed directories tell the key of what came and went.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "hardware/kel.h"
#include "kel_api/request.h"
#include "mgmt/security.h"
#include "redundancy/redundancy.h"
#include "watch.h"

namespace {

using Log = std::vector<std::string>;

using TestSupport::watch;

// Builds its checks from templates that take pointers to an entity's setters and getters and
// return a name with a closure; the parameterised suites then run those closures. Each closure
// allocates a fresh entity, attaches a logging observer and compares the complete log after a
// series of calls, so extra notices fail as well as missing ones. The same pattern covers scalar
// fields, indexed bytes, keyed directories and entries that outlive their directory. State lives
// inside each closure, so the cases do not depend on their order.
#define LOG_ON(type, name, Cap) \
  void on##Cap() override { log.push_back(#name); }

struct SecurityConfigLog : Mgmt::Security::Config::NotifieeConst {
  // Expands to one logging override per field in the entity's own list, so a new field is logged
  // as soon as it is listed.
  MGMT_SECURITY_CONFIG_ATTRS(LOG_ON)
  Log log;
};

struct SecurityStatusLog : Mgmt::Security::Status::NotifieeConst {
  MGMT_SECURITY_STATUS_ATTRS(LOG_ON)
  Log log;
};

struct RedundancyLog : Redundancy::RedundancyStatus::NotifieeConst {
  REDUNDANCY_STATUS_ATTRS(LOG_ON)
  Log log;
};

// Gives index 3 of requestBytes the text "requestBytes[3]", so a log shows both the field and the
// element.
std::string keyed(const char* field, Kel::RequestIndex i) { return std::string(field) + "[" + std::to_string(i.value()) + "]"; }

// Every slot logs, so a test sees which one a change reached.
struct RequestLog : Kel::Request::NotifieeConst {
  // Logged too, so a teardown notice arriving in the middle of a check would spoil the comparison.
  void onIsNondestructing() override { log.push_back("isNondestructing"); }
  void onRequestBytes(Kel::RequestIndex i) override { log.push_back(keyed("requestBytes", i)); }
  // The whole and keyless forms get their own marks. A single changed byte must arrive through the
  // indexed method alone, and these show up if it does not.
  void onRequestBytesvexImmediate() override { log.push_back("requestBytes<whole>"); }
  void onRequestBytes() override { log.push_back("requestBytes<keyless>"); }
  // Covers the scalar fields; the indexed bytes need the handwritten overrides above.
  KEL_REQUEST_SCALAR_ATTRS(LOG_ON)
  Log log;
};

struct ResponseLog : Kel::Response::NotifieeConst {
  void onResponseBytes(Kel::RequestIndex i) override { log.push_back(keyed("responseBytes", i)); }
  void onResponseBytesvexImmediate() override { log.push_back("responseBytes<whole>"); }
  void onResponseBytes() override { log.push_back("responseBytes<keyless>"); }
  KEL_RESPONSE_SCALAR_ATTRS(LOG_ON)
  Log log;
};

#undef LOG_ON

struct RequestDirLog : Kel::RequestDir::NotifieeConst {
  void onIsNondestructing() override { log.push_back("isNondestructing"); }
  void onRequest(const Vex::Name& n) override { log.push_back(n.str()); }
  // With the number of entries the directory holds when it tells.
  void onRequestvexImmediate() override { log.push_back("<whole> " + std::to_string(notifier()->requests().size())); }
  // None of the expected logs contains this mark, so any keyless call fails the test.
  void onRequest() override { log.push_back("<keyless>"); }
  Log log;
};

struct ResponseDirLog : Kel::ResponseDir::NotifieeConst {
  void onResponse(const Vex::Name& n) override { log.push_back(n.str()); }
  void onResponse() override { log.push_back("<keyless>"); }
  Log log;
};

// Only a range exception becomes text. Another type of exception passes through and fails the
// test, and a call that does not throw returns words that differ from the expected message.
std::string rangeText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Vex::RangeException& e) {
    return e.what();
  }
  return "no exception";
}

// Compared in full, so any change to the wording of the exception has to be made here as well.
const char* const kIndexRange = "RequestIndex::value < RequestIndex::min or > RequestIndex::max not allowed";

// One parameter of the suites below: the closure holds the whole check, so entities of different
// types can share a single suite.
struct Case {
  std::string name;
  std::function<void()> check;
};

std::string caseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }
// gtest finds this by argument type and prints the name in its messages; otherwise it would dump
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// ---- scalar fields ----

// From the default value to `value` and to it once more: one notice, to the
// field's own method, and the field's id is its place in the type node.
template <class E, class L, class V>
Case field(const char* type, const char* name, void (E::*set)(V), V (E::*get)() const, std::type_identity_t<V> value,
           Vex::AttributeId id) {
  // Captures by copy, because the check runs long after this function has returned. The two names
  // are kept as pointers and must therefore be string literals.
  return {std::string(type) + "_" + name, [=] {
            auto e = Vex::VFPtrInterface::allocate<E>("e");
            auto w = watch<L>(e);
            // Assumes a field starts out as V{}, so one with another default cannot use this
            // template.
            EXPECT_EQ((e.ptr()->*get)(), V{});
            (e.ptr()->*set)(V{});
            EXPECT_TRUE(w->log.empty());
            (e.ptr()->*set)(value);
            EXPECT_EQ((e.ptr()->*get)(), value);
            (e.ptr()->*set)(value);
            // For argument with value 7 the calls are 0, 0 and 7, 7 around the getters' checks:
            // writing the default is silent, the first 7 is told, the second is not.
            EXPECT_EQ(w->log, (Log{name}));
            // Ties the name to its position, so fields swapped in the declaration are caught even
            // though each still notifies correctly.
            EXPECT_EQ(E::_fwkType.attributeId(name), id);
          }};
}

using Mgmt::Security::Config;
using Mgmt::Security::Status;
using Redundancy::RedundancyStatus;
using Kel::Request;
using Kel::Response;

class ScalarField : public testing::TestWithParam<Case> {};

// A fatal assertion inside the closure returns from the closure only, which is enough here because
// nothing follows the call.
TEST_P(ScalarField, NotifiesItsOwnMethodOncePerChange) { GetParam().check(); }

// The last argument of each case is the expected id. Request and Response begin at 1, since their
// indexed bytes hold id 0. The test value must differ from the type's default, or no notice would
// come.
INSTANTIATE_TEST_SUITE_P(
    EachField, ScalarField,
    testing::Values(
        field<Config, SecurityConfigLog, bool>("SecurityConfig", "entropySourceHardware", &Config::entropySourceHardwareIs,
                                               &Config::entropySourceHardware, true, 0),
        field<Status, SecurityStatusLog, bool>("SecurityStatus", "entropySourceHardwareSupported",
                                               &Status::entropySourceHardwareSupportedIs,
                                               &Status::entropySourceHardwareSupported, true, 0),
        field<Status, SecurityStatusLog, bool>("SecurityStatus", "entropySourceHardwareEnabled",
                                               &Status::entropySourceHardwareEnabledIs,
                                               &Status::entropySourceHardwareEnabled, true, 1),
        field<Status, SecurityStatusLog, Vex::String8>("SecurityStatus", "securityChipVersion",
                                                       &Status::securityChipVersionIs, &Status::securityChipVersion,
                                                       "1.2.3", 2),
        field<RedundancyStatus, RedundancyLog, Vex::U32>("RedundancyStatus", "protocol", &RedundancyStatus::protocolIs,
                                                         &RedundancyStatus::protocol, Redundancy::protocolSso_, 0),
        field<RedundancyStatus, RedundancyLog, Vex::U32>("RedundancyStatus", "mode", &RedundancyStatus::modeIs,
                                                         &RedundancyStatus::mode, Redundancy::modeActive_, 1),
        field<Request, RequestLog, Vex::U8>("Request", "requestBytesLen", &Request::requestBytesLenIs,
                                            &Request::requestBytesLen, 64, 1),
        field<Request, RequestLog, Vex::U8>("Request", "argument", &Request::argumentIs, &Request::argument, 7, 2),
        field<Request, RequestLog, bool>("Request", "argumentValid", &Request::argumentValidIs, &Request::argumentValid,
                                         true, 3),
        field<Request, RequestLog, Kel::KelCmd>("Request", "cmd", &Request::cmdIs, &Request::cmd,
                                                Kel::genRandomNumber_, 4),
        field<Request, RequestLog, Vex::U32>("Request", "requestId", &Request::requestIdIs, &Request::requestId,
                                             0xFFFFFFFFu, 5),
        field<Response, ResponseLog, Vex::U8>("Response", "responseBytesLen", &Response::responseBytesLenIs,
                                              &Response::responseBytesLen, 12, 1),
        field<Response, ResponseLog, Vex::U32>("Response", "responseId", &Response::responseIdIs, &Response::responseId,
                                               41, 2)),
    caseName);

TEST(ScalarField, TypeNodesListEveryFieldInDeclarationOrder) {
  EXPECT_EQ(Config::_fwkType.attributeCount(), 1u);
  EXPECT_EQ(Status::_fwkType.attributeCount(), 3u);
  EXPECT_EQ(RedundancyStatus::_fwkType.attributeCount(), 2u);
  // The generated count and the type node's own count must agree. A request has its bytes and five
  // scalars, which makes 6; a response has its bytes and two, which makes 3.
  EXPECT_EQ(Request::_fwkType.attributeCount(), static_cast<std::size_t>(Request::attrCount_));
  EXPECT_EQ(Request::attrCount_, 6);
  EXPECT_EQ(Response::_fwkType.attributeCount(), static_cast<std::size_t>(Response::attrCount_));
  EXPECT_EQ(Response::attrCount_, 3);
  // The last field's id is one less than the count, so ids run from 0 without gaps.
  EXPECT_EQ(Request::requestId_id, 5);
  EXPECT_EQ(Response::responseId_id, 2);
}

// ---- the 64 bytes of a request and of a response ----

template <class E, class L>
Case bytes(const char* name, void (E::*set)(Kel::RequestIndex, Vex::U8), Vex::U8 (E::*get)(Kel::RequestIndex) const,
           const Kel::RequestBytes& (E::*all)() const) {
  // Runs the same sequence for either entity; the three member pointers are the indexed setter,
  // the indexed getter and the getter of the whole array.
  return {name, [=] {
            auto e = Vex::VFPtrInterface::allocate<E>("e");
            auto w = watch<L>(e);
            E& x = *e;
            // All 64 bytes start at zero, which is why storing 0 at index 3 below is no change.
            EXPECT_EQ((x.*all)(), Kel::RequestBytes{});
            (x.*set)(3, 0);  // unchanged
            EXPECT_TRUE(w->log.empty());
            (x.*set)(3, 0x5A);
            (x.*set)(3, 0x5A);
            (x.*set)(63, 0x01);
            (x.*set)(0, 0xFF);
            (x.*set)(3, 0x00);
            // Five writes give four entries: the second 0x5A at index 3 is silent, while returning
            // that byte to 0 is a change like any other. Indexes 0 and 63 cover both ends.
            EXPECT_EQ(w->log, (Log{keyed(name, 3), keyed(name, 63), keyed(name, 0), keyed(name, 3)}));
            // Index 3 is back at 0, so only the two end bytes differ from a fresh array.
            Kel::RequestBytes expected{};
            expected[0] = 0xFF;
            expected[63] = 0x01;
            EXPECT_EQ((x.*all)(), expected);
            EXPECT_EQ((x.*get)(63), 0x01);
            EXPECT_EQ((x.*get)(0), 0xFF);
            EXPECT_EQ(E::_fwkType.attributeId(name), 0);

            // An index of 64 cannot even be formed: nothing is read, written or told.
            EXPECT_EQ(rangeText([&] { (x.*set)(64, 0x77); }), kIndexRange);
            // The number turns into an index while the call is being made, inside the closure, so
            // the exception is raised where rangeText can catch it. Reading is refused just like
            // writing.
            EXPECT_EQ(rangeText([&] { (void)(x.*get)(64); }), kIndexRange);
            // A negative index is refused with the same message as one that is too large.
            EXPECT_EQ(rangeText([&] { (x.*set)(-1, 0x77); }), kIndexRange);
            EXPECT_EQ((x.*all)(), expected);
            // Still the four entries from before: the refused calls told nobody.
            EXPECT_EQ(w->log.size(), 4u);
          }};
}

class IndexedBytes : public testing::TestWithParam<Case> {};

TEST_P(IndexedBytes, EachChangedByteIsToldByItsIndexOnly) { GetParam().check(); }

// requestBytes names two getters, one by index and one for the whole array. The parameter types of
// the template choose the right overload for each argument.
INSTANTIATE_TEST_SUITE_P(Both, IndexedBytes,
                         testing::Values(bytes<Request, RequestLog>("requestBytes", &Request::requestBytesIs,
                                                                    &Request::requestBytes, &Request::requestBytes),
                                         bytes<Response, ResponseLog>("responseBytes", &Response::responseBytesIs,
                                                                      &Response::responseBytes,
                                                                      &Response::responseBytes)),
                         caseName);

// ---- the request and response directories ----

void changeInside(Kel::Request& r) { r.requestIdIs(r.requestId() + 1); }
// Overloaded for both entry types so the directory check can stay generic. Adding 1 always gives a
// different value, even when it wraps, so this is a real change each time.
void changeInside(Kel::Response& r) { r.responseIdIs(r.responseId() + 1); }

template <class D, class E, class L>
Case keyedDir(const char* name, Vex::Ptr<E> (D::*is)(const Vex::Name&), Vex::Ptr<E> (D::*get)(const Vex::Name&) const,
              Vex::Ptr<E> (D::*del)(const Vex::Name&), const Vex::HashMap<Vex::Name, Vex::Ptr<E>>& (D::*entries)() const) {
  return {name, [=] {
            auto d = Vex::VFPtrInterface::allocate<D>("client");
            auto w = watch<L>(d);
            D& dir = *d;
            auto a = (dir.*is)("a");
            // Leaves the closure before the null entry would be dereferenced.
            ASSERT_TRUE(a);
            EXPECT_EQ(a->name(), Vex::Name("a"));
            EXPECT_EQ(a->parent(), d.ptr());
            EXPECT_EQ((dir.*is)("a"), a);  // there already: the same entry, nobody told
            auto b = (dir.*is)("b");
            EXPECT_EQ(w->log, (Log{"a", "b"}));

            // A change inside an entry is the entry's own news.
            changeInside(*a);
            EXPECT_EQ(w->log, (Log{"a", "b"}));

            EXPECT_EQ((dir.*get)("b"), b);
            // The entry survives because b and the returned pointer hold it, but its link to the
            // directory is cleared.
            EXPECT_EQ((dir.*del)("b"), b);
            EXPECT_EQ(b->parent(), nullptr);
            EXPECT_FALSE((dir.*del)("b"));
            // Both a removed key and one that never existed give null, and looking them up creates
            // nothing.
            EXPECT_FALSE((dir.*get)("b"));
            EXPECT_FALSE((dir.*get)("c"));
            // The second "b" is the removal; the failed second removal adds no entry.
            EXPECT_EQ(w->log, (Log{"a", "b", "b"}));
            // Only "a" is left.
            EXPECT_EQ((dir.*entries)().size(), 1u);
          }};
}

class KeyedDir : public testing::TestWithParam<Case> {};

TEST_P(KeyedDir, TellsTheKeyOfEachEntryAddedAndRemoved) { GetParam().check(); }

INSTANTIATE_TEST_SUITE_P(
    Both, KeyedDir,
    testing::Values(keyedDir<Kel::RequestDir, Request, RequestDirLog>("RequestDir", &Kel::RequestDir::requestIs,
                                                                      &Kel::RequestDir::request,
                                                                      &Kel::RequestDir::requestDel,
                                                                      &Kel::RequestDir::requests),
                    keyedDir<Kel::ResponseDir, Response, ResponseDirLog>("ResponseDir", &Kel::ResponseDir::responseIs,
                                                                         &Kel::ResponseDir::response,
                                                                         &Kel::ResponseDir::responseDel,
                                                                         &Kel::ResponseDir::responses)),
    caseName);

TEST(RequestDir, DelAllEmptiesItAndTellsOnceAsAWhole) {
  auto dir = Vex::VFPtrInterface::allocate<Kel::RequestDir>("client");
  auto a = dir->requestIs("a");
  auto b = dir->requestIs("b");
  auto c = dir->requestIs("c");
  // Attached after the three entries are in, so their creation does not appear in the log.
  auto w = watch<RequestDirLog>(dir);
  // Three entries go, but observers get a single notice for the whole collection instead of one
  // per key. An observer that handles only keyed notices would miss this.
  dir->requestDelAll();
  EXPECT_EQ(w->log, (Log{"<whole> 0"}));  // already empty when it tells
  EXPECT_TRUE(dir->requests().empty());
  EXPECT_FALSE(dir->request("a"));
  // The entries outlive the directory's hold on them through a, b and c, and each must have lost
  // its parent.
  for (const auto& e : {a, b, c}) EXPECT_EQ(e->parent(), nullptr) << e->name();

  dir->requestDelAll();  // nothing left: nobody told
  EXPECT_EQ(w->log, (Log{"<whole> 0"}));

  auto again = dir->requestIs("a");
  // The old entry is still held by a, so its address cannot be reused and the comparison proves a
  // new object was made.
  EXPECT_NE(again, a);
  EXPECT_EQ(again->parent(), dir.ptr());
  EXPECT_EQ(w->log, (Log{"<whole> 0", "a"}));
}

// ---- keyed directories destroyed before their entries ----

template <class D, class E>
Case orphan(const char* name, Vex::Ptr<E> (D::*is)(const Vex::Name&)) {
  return {name, [=] {
            // Declared outside the inner scope so that it outlives the directory.
            Vex::Ptr<E> kept;
            {
              auto d = Vex::VFPtrInterface::allocate<D>("dir");
              // From here on there are two owners, the directory and kept; leaving the scope
              // removes the first.
              kept = (d.ptr()->*is)("kept");
              EXPECT_EQ(kept->parent(), d.ptr());
            }
            // An entry points to its parent without keeping it alive. If the directory did not
            // clear that pointer when destroyed, it would be left pointing at freed memory.
            EXPECT_EQ(kept->parent(), nullptr);
          }};
}

class KeyedDirGone : public testing::TestWithParam<Case> {};

TEST_P(KeyedDirGone, LeavesNoParentBehindInItsEntries) { GetParam().check(); }

// The directory and entry types are deduced from the member pointer, so a further keyed directory
// needs just one more line.
INSTANTIATE_TEST_SUITE_P(
    Each, KeyedDirGone,
    testing::Values(orphan("AllConfigDir", &Hardware::Kel::AllConfigDir::kelConfigIs),
                    orphan("AllStatusDir", &Hardware::Kel::AllStatusDir::kelStatusIs),
                    orphan("RequestDir", &Kel::RequestDir::requestIs),
                    orphan("ResponseDir", &Kel::ResponseDir::responseIs)),
    caseName);

}  // namespace
