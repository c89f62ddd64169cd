// The client request API of the security chip: request directories hold
// requests by name, response directories of the same names hold the answers.
#pragma once

#include <array>

#include "kel_api/kel_cmd.h"
#include "vex/attributes.h"
#include "vex/entity.h"

namespace Kel {

// The 64 bytes of a request or a response, indexed by RequestIndex.
using RequestBytes = std::array<Vex::U8, 64>;

// The fields after the bytes, in declaration order.
#define KEL_REQUEST_SCALAR_ATTRS(X)             \
  X(Vex::U8, requestBytesLen, RequestBytesLen)  \
  X(Vex::U8, argument, Argument)                \
  X(bool, argumentValid, ArgumentValid)         \
  X(KelCmd, cmd, Cmd)                           \
  X(Vex::U32, requestId, RequestId)

class Request : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<Request> {
   public:
    // A slot of the observer's layout that nothing in the platform calls.
    virtual void onIsNondestructing() {}
    // A byte changed, by its index. The other two are the whole array's
    // slots; the setter below goes by index only.
    virtual void onRequestBytes(RequestIndex) {}
    virtual void onRequestBytesvexImmediate() {}
    virtual void onRequestBytes() {}
    VEX_ATTR_ON_METHODS(KEL_REQUEST_SCALAR_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<Request, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Request(Vex::Name name) : Entity(std::move(name)) {}
  enum AttrId : Vex::AttributeId { requestBytes_id, KEL_REQUEST_SCALAR_ATTRS(VEX_ATTR_ID_ENTRY) attrCount_ };

  Vex::U8 requestBytes(RequestIndex i) const { return requestBytes_[i.value()]; }
  const RequestBytes& requestBytes() const { return requestBytes_; }
  void requestBytesIs(RequestIndex i, Vex::U8 v);
  VEX_ATTR_MEMBERS(KEL_REQUEST_SCALAR_ATTRS)

 private:
  RequestBytes requestBytes_{};
};

#define KEL_RESPONSE_SCALAR_ATTRS(X)              \
  X(Vex::U8, responseBytesLen, ResponseBytesLen)  \
  X(Vex::U32, responseId, ResponseId)

class Response : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<Response> {
   public:
    // As for a request: the setter tells the byte's index only.
    virtual void onResponseBytes(RequestIndex) {}
    virtual void onResponseBytesvexImmediate() {}
    virtual void onResponseBytes() {}
    VEX_ATTR_ON_METHODS(KEL_RESPONSE_SCALAR_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<Response, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Response(Vex::Name name) : Entity(std::move(name)) {}
  enum AttrId : Vex::AttributeId { responseBytes_id, KEL_RESPONSE_SCALAR_ATTRS(VEX_ATTR_ID_ENTRY) attrCount_ };

  Vex::U8 responseBytes(RequestIndex i) const { return responseBytes_[i.value()]; }
  const RequestBytes& responseBytes() const { return responseBytes_; }
  void responseBytesIs(RequestIndex i, Vex::U8 v);
  VEX_ATTR_MEMBERS(KEL_RESPONSE_SCALAR_ATTRS)

 private:
  RequestBytes responseBytes_{};
};

// A client's request directory: collection `request` by name.
class RequestDir : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<RequestDir> {
   public:
    // A slot of the observer's layout that nothing in the platform calls.
    virtual void onIsNondestructing() {}
    // An entry of that name was added or removed.
    virtual void onRequest(const Vex::Name&) {}
    // The collection changed as a whole (requestDelAll).
    virtual void onRequestvexImmediate() {}
    virtual void onRequest() {}
  };
  class Notifiee : public Vex::NotifieeOf<RequestDir, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit RequestDir(Vex::Name name) : Entity(std::move(name)) {}
  ~RequestDir() override;
  enum AttrId : Vex::AttributeId { request_id, attrCount_ };
  Vex::Ptr<Request> request(const Vex::Name& name) const;
  Vex::Ptr<Request> requestIs(const Vex::Name& name);
  // Files a request made elsewhere under its name, in place of any entry of
  // that name (a client that writes a new request over an old one), and
  // tells its observers of that one name.
  void requestIs(const Vex::Ptr<Request>& request);
  Vex::Ptr<Request> requestDel(const Vex::Name& name);
  // Empties the directory and tells its observers once, through
  // onRequestvexImmediate; an empty directory tells nobody.
  void requestDelAll();
  const Vex::HashMap<Vex::Name, Vex::Ptr<Request>>& requests() const { return entries_; }

 private:
  Vex::HashMap<Vex::Name, Vex::Ptr<Request>> entries_;
};

// The answers for one request directory: collection `response` by name.
class ResponseDir : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<ResponseDir> {
   public:
    virtual void onResponse(const Vex::Name&) {}
    virtual void onResponse() {}
  };
  class Notifiee : public Vex::NotifieeOf<ResponseDir, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit ResponseDir(Vex::Name name) : Entity(std::move(name)) {}
  ~ResponseDir() override;
  enum AttrId : Vex::AttributeId { response_id, attrCount_ };
  Vex::Ptr<Response> response(const Vex::Name& name) const;
  // Creates the entry of that name when there is none, and returns it.
  Vex::Ptr<Response> responseIs(const Vex::Name& name);
  Vex::Ptr<Response> responseDel(const Vex::Name& name);
  const Vex::HashMap<Vex::Name, Vex::Ptr<Response>>& responses() const { return entries_; }

 private:
  Vex::HashMap<Vex::Name, Vex::Ptr<Response>> entries_;
};

}  // namespace Kel
