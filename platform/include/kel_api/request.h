// The client request API of the security chip: request directories hold
// requests by name, response directories of the same names hold the answers.
#pragma once

#include <array>

#include "kel_api/kel_cmd.h"
#include "vex/attributes.h"
#include "vex/entity.h"

namespace Kel {

using RequestBytes = std::array<Vex::U8, 64>;

#define KEL_REQUEST_ATTRS(X)                    \
  X(RequestBytes, requestBytes, RequestBytes)   \
  X(Vex::U8, requestBytesLen, RequestBytesLen)  \
  X(Vex::U8, argument, Argument)                \
  X(bool, argumentValid, ArgumentValid)         \
  X(KelCmd, cmd, Cmd)                           \
  X(Vex::U32, requestId, RequestId)

class Request : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<Request> {
   public:
    VEX_ATTR_ON_METHODS(KEL_REQUEST_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<Request, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Request(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(KEL_REQUEST_ATTRS)
  VEX_ATTR_MEMBERS(KEL_REQUEST_ATTRS)
};

#define KEL_RESPONSE_ATTRS(X)                     \
  X(RequestBytes, responseBytes, ResponseBytes)   \
  X(Vex::U8, responseBytesLen, ResponseBytesLen)  \
  X(Vex::U32, responseId, ResponseId)

class Response : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<Response> {
   public:
    VEX_ATTR_ON_METHODS(KEL_RESPONSE_ATTRS)
  };
  class Notifiee : public Vex::NotifieeOf<Response, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit Response(Vex::Name name) : Entity(std::move(name)) {}
  VEX_ATTR_IDS(KEL_RESPONSE_ATTRS)
  VEX_ATTR_MEMBERS(KEL_RESPONSE_ATTRS)
};

// A client's request directory: collection `request` by name.
class RequestDir : public Vex::Entity {
 public:
  class NotifieeConst : public Vex::NotifieeConstOf<RequestDir> {
   public:
    virtual void onRequest(const Vex::Name&) {}
    virtual void onRequest() {}
  };
  class Notifiee : public Vex::NotifieeOf<RequestDir, NotifieeConst> {};
  static Vex::VexType _fwkType;
  const Vex::VexType* fwkType() const override { return &_fwkType; }
  explicit RequestDir(Vex::Name name) : Entity(std::move(name)) {}
  Vex::Ptr<Request> request(const Vex::Name& name) const;
  Vex::Ptr<Request> requestIs(const Vex::Name& name);
  Vex::Ptr<Request> requestDel(const Vex::Name& name);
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
  Vex::Ptr<Response> response(const Vex::Name& name) const;
  // Creates the entry of that name when there is none, and returns it.
  Vex::Ptr<Response> responseIs(const Vex::Name& name);
  Vex::Ptr<Response> responseDel(const Vex::Name& name);
  const Vex::HashMap<Vex::Name, Vex::Ptr<Response>>& responses() const { return entries_; }

 private:
  Vex::HashMap<Vex::Name, Vex::Ptr<Response>> entries_;
};

}  // namespace Kel
