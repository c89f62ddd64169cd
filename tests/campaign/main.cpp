// fault_campaign [--seed N] [--commands N]: runs the fault campaign (see
// fault_campaign.h). KEL_CAMPAIGN_SEED and KEL_CAMPAIGN_COMMANDS give the
// same settings; the options win. Exit status 0 when every invariant held,
// 1 when one broke (with the seed and the step that replay it), 2 for a
// wrong command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "fault_campaign.h"

namespace {

bool number(const char* text, std::uint64_t& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  out = v;
  return true;
}

const char* const usageText =
    "usage: fault_campaign [--seed N] [--commands N]\n"
    "  (or KEL_CAMPAIGN_SEED, KEL_CAMPAIGN_COMMANDS; seed 1 and 100000 commands unless told)\n";

int usage(const std::string& why) {
  std::cerr << "fault_campaign: " << why << "\n" << usageText;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Campaign::Settings settings;
  for (const char* name : {"KEL_CAMPAIGN_SEED", "KEL_CAMPAIGN_COMMANDS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::uint64_t& field = std::strcmp(name, "KEL_CAMPAIGN_SEED") == 0 ? settings.seed : settings.commands;
    if (!number(value, field)) return usage(std::string(name) + " is not a number");
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << usageText;
      return 0;
    }
    std::uint64_t* field = arg == "--seed" ? &settings.seed : arg == "--commands" ? &settings.commands : nullptr;
    if (!field) return usage("unknown option " + arg);
    if (i + 1 >= argc || !number(argv[++i], *field)) return usage(arg + " needs a number");
  }

  const auto began = std::chrono::steady_clock::now();
  Campaign::FaultCampaign campaign(settings);
  const bool held = campaign.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // The chip's refusals of authM end their line on standard error without a
  // line end.
  std::cerr << std::endl;
  std::cout << campaign.report();
  std::printf("real time: %.1f s\n", seconds);
  if (held) {
    std::printf("every invariant held\n");
    return 0;
  }
  const Campaign::Failure& f = campaign.failure();
  std::printf("INVARIANT BROKEN at step %llu (command %llu, %.6f s into the run), seed %llu:\n  %s\n"
              "replay: fault_campaign --seed %llu --commands %llu\n",
              static_cast<unsigned long long>(f.step), static_cast<unsigned long long>(f.commands), f.time,
              static_cast<unsigned long long>(settings.seed), f.what.c_str(),
              static_cast<unsigned long long>(settings.seed), static_cast<unsigned long long>(settings.commands));
  return 1;
}
