// A simulated-chip driver that serves clients: its chip supports authM, and
// it is built past its start-up checks (unless its chip stays in reset), with
// one client's directories at hand and the wire forgotten. `before` adjusts
// the inputs before the driver is built.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "client_dirs.h"
#include "sim_driver.h"

namespace TestSupport {

struct ServingDriver : SimDriver {
  ClientDirs client{"dirA"};
  Vex::U32 successBefore = 0;

  explicit ServingDriver(const std::function<void(ServingDriver&)>& before = nullptr) {
    status->authMCapableIs(true);
    if (before) before(*this);
    build();
    // Without a dedicated bus the chip stays in reset.
    if (status->dedicatedSmbus()) {
      EXPECT_TRUE(settle()) << "the start-up checks end idle";
    }
    chip().clearLog();
    successBefore = status->cmdSuccess();
  }

  void place(const ClientDirs& c) const { c.placeIn(*requests, *responses); }
  void place() const { place(client); }
  // Chip commands that succeeded since the driver was ready.
  Vex::U32 commands() const { return status->cmdSuccess() - successBefore; }
  // The response holds the chip's answer to these bytes, complete with the id.
  bool answered(const ClientDirs& c, const Vex::Name& name, Vex::U32 id, const std::vector<Vex::U8>& bytes,
                std::optional<Vex::U8> arg = std::nullopt) {
    Vex::Ptr<Kel::Response> r = c.responses->response(name);
    const auto want = expected(bytes, arg);
    return r && r->responseId() == id && r->responseBytesLen() == want.size() && c.answer(name, want.size()) == want;
  }
};

}  // namespace TestSupport
