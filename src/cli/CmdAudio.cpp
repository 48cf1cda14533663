#include "cli/Command.h"

namespace orv::cli {

static int runAudio(const std::vector<std::string>&) { return kExitUsage; }

const Command kAudioCommand {"audio", "Audio CD images: create, list, export, play, burn", "Usage: orvanta-cli audio\n",
                             runAudio};

}  // namespace orv::cli
