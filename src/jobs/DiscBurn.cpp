#include "jobs/DiscBurn.h"

namespace orv::jobs {

MediumState CheckMedium(drive::_CDC_HANDLE1*, int, bool) { return {}; }
std::vector<drive::_CDC_CDROM_INFO> ListWriters() { return {}; }
const char* BurnRouteName(BurnRoute) { return ""; }
std::uint32_t RunBurn(BurnJob& job) { return job.result = 1; }
std::uint32_t RunErase(BurnJob& job) { return job.result = 1; }
std::string BurnMessage(const BurnJob&) { return ""; }
std::vector<std::uint8_t> BuildBurnCueSheet(const std::vector<CueSheetTrack>&, std::uint32_t) { return {}; }

}  // namespace orv::jobs
