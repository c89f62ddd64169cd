// One client of the chip's request service, as the driver tests play it: a
// request directory and the response directory of the same name, filed in
// the parent directories a driver watches, and the requests the client
// writes there.
#pragma once

#include <optional>
#include <vector>

#include "kel_api/request.h"
#include "vex/entity.h"

namespace TestSupport {

struct ClientDirs {
  Vex::Ptr<Kel::RequestDir> requests;
  Vex::Ptr<Kel::ResponseDir> responses;

  explicit ClientDirs(const Vex::Name& name)
      : requests(Vex::VFPtrInterface::allocate<Kel::RequestDir>(name)),
        responses(Vex::VFPtrInterface::allocate<Kel::ResponseDir>(name)) {}

  // Files both directories, the response directory first, as a client that
  // wants to be served does.
  void placeIn(Vex::Dir& requestParent, Vex::Dir& responseParent) const {
    responseParent.entityPtrIs(responses);
    requestParent.entityPtrIs(requests);
  }

  // Writes the request's fields, requestId last: the write that submits it.
  Vex::Ptr<Kel::Request> post(const Vex::Name& name, const std::vector<Vex::U8>& bytes, Vex::U32 requestId,
                              std::optional<Vex::U8> argument = std::nullopt, Kel::KelCmd cmd = Kel::authM_) const {
    Vex::Ptr<Kel::Request> r = requests->requestIs(name);
    fill(*r, bytes, argument, cmd);
    r->requestIdIs(requestId);
    return r;
  }
  static void fill(Kel::Request& r, const std::vector<Vex::U8>& bytes, std::optional<Vex::U8> argument = std::nullopt,
                   Kel::KelCmd cmd = Kel::authM_) {
    for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) r.requestBytesIs(Kel::RequestIndex(i), bytes[i]);
    r.requestBytesLenIs(static_cast<Vex::U8>(bytes.size()));
    r.argumentIs(argument.value_or(0));
    r.argumentValidIs(argument.has_value());
    r.cmdIs(cmd);
  }

  // The first `n` bytes of the response of that name; empty without one.
  std::vector<Vex::U8> answer(const Vex::Name& name, std::size_t n) const {
    Vex::Ptr<Kel::Response> r = responses->response(name);
    if (!r) return {};
    return {r->responseBytes().begin(), r->responseBytes().begin() + static_cast<long>(n)};
  }
  // The response's id, nothing without a response.
  std::optional<Vex::U32> answeredId(const Vex::Name& name) const {
    Vex::Ptr<Kel::Response> r = responses->response(name);
    if (!r) return std::nullopt;
    return r->responseId();
  }
};

}  // namespace TestSupport
