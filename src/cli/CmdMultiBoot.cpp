#include "cli/Command.h"

namespace orv::cli {

static int runMultiBoot(const std::vector<std::string>&) { return kExitUsage; }

const Command kMultiBootCommand {"multiboot", "multi-boot menus: create, show, script", "Usage: orvanta-cli multiboot\n",
                                 runMultiBoot};

}  // namespace orv::cli
