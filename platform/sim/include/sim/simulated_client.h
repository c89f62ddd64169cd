// A client of the security chip's request service, as another platform
// component would be one: it owns a request directory under the request
// parent directory and the response directory of the same name under the
// response parent directory, and posts authM requests in one request entry,
// writing the bytes, their length, the argument and the command first and a
// new requestId last. It reads each answer when the response's responseId
// changes, and checks it against what the simulated chips compute from the
// request it posted under that id.
//
// It posts `requests` requests: each one as soon as the one before is
// answered, or, at a rate, one every 1/rate seconds whether or not the one
// before was answered (a new requestId over an unanswered one, as a client
// that gives up waiting does). Everything runs on the activity clock.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kel_api/request.h"
#include "vex/activity.h"

namespace Sim {

using Vex::U32;
using Vex::U64;
using Vex::U8;

struct ClientSettings {
  U32 requests = 20;  // requests to post over the run
  double rate = 0;    // requests per second; 0: each one once the one before is answered
  U64 seed = 1;       // of the request bytes, lengths and arguments
};

// What a client saw: requests posted, answers that matched the request of
// their id, answers that did not (or carried an id never posted), and the
// latency of each right answer from the requestId write to the responseId
// write, in seconds of the run's time.
struct ClientCounts {
  U32 posted = 0;
  U32 answered = 0;
  U32 wrong = 0;
  U32 unanswered = 0;
  std::vector<double> latencies;

  // The latency below which `fraction` of the right answers came (0 the
  // least, 0.5 the median, 0.99 the 99th percentile); none without answers.
  std::optional<double> latency(double fraction) const;
};

class SimulatedClient {
 public:
  // Whether `answer` is what a chip answers to the request bytes and
  // argument (none: no argument was sent).
  using Check = std::function<bool(const std::vector<U8>& request, std::optional<U8> argument,
                                   const std::vector<U8>& answer)>;

  // The request entry's name in the client's directory.
  static constexpr const char* requestName = "auth";

  SimulatedClient(Vex::Name name, Vex::Ptr<Vex::Dir> requestParent, Vex::Ptr<Vex::Dir> responseParent,
                  ClientSettings settings, Check check);
  ~SimulatedClient();
  SimulatedClient(const SimulatedClient&) = delete;
  SimulatedClient& operator=(const SimulatedClient&) = delete;

  const Vex::Name& name() const { return name_; }
  const ClientSettings& settings() const { return settings_; }
  Vex::Ptr<Kel::RequestDir> requestDir() const { return requestDir_; }
  Vex::Ptr<Kel::ResponseDir> responseDir() const { return responseDir_; }

  // Files the directories, response directory first, and posts the first
  // request now.
  void start();
  ClientCounts counts() const;

 private:
  class Timer;
  class ResponseWatch;
  class ResponseDirWatch;
  struct Posted {
    double at = 0;
    std::vector<U8> bytes;
    std::optional<U8> argument;
  };

  void post();
  void postLater(double at);
  void onResponseCreated(const Vex::Name& name);
  void onResponseId(const Kel::Response& response);

  Vex::Name name_;
  Vex::Ptr<Vex::Dir> requestParent_;
  Vex::Ptr<Vex::Dir> responseParent_;
  ClientSettings settings_;
  Check check_;
  Vex::Ptr<Kel::RequestDir> requestDir_;
  Vex::Ptr<Kel::ResponseDir> responseDir_;
  Vex::Ptr<Timer> timer_;
  Vex::Ptr<ResponseWatch> responseWatch_;
  Vex::Ptr<ResponseDirWatch> responseDirWatch_;
  std::mt19937_64 rng_;
  U32 nextId_ = 1;
  U32 posted_ = 0;
  U32 answered_ = 0;
  U32 wrong_ = 0;
  std::map<U32, Posted> waiting_;  // by requestId
  std::vector<double> latencies_;
};

}  // namespace Sim
