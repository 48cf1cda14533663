#include "cli/Args.h"
#include "cli/Command.h"

namespace orv::cli {

static int runVcd(const std::vector<std::string>&) { return UsageError("vcd", "expected 'scan FILE...'"); }

const Command kVcdCommand = {"vcd", "Video CD tools", "Usage: orvanta-cli vcd scan FILE...\n", runVcd};

}  // namespace orv::cli
