// Any bytes as drive replies: every reply parser, every command function
// over a drive that answers with those bytes, and the emulated drive fed
// them as CDB and parameter list.
#include <algorithm>
#include <cstring>
#include <vector>

#include "drive/Cdc.h"
#include "drive/CdcReplies.h"
#include "drive/emulated/EmulatedSetup.h"

namespace {

using namespace orv::drive;

class ReplyTransport final : public CdcTransport {
public:
    std::span<const std::uint8_t> reply;
    bool execute(_CDC_SCSI_REQUEST& r) override {
        if (r.data && r.direction == 0) {
            std::size_t n = std::min<std::size_t>(reply.size(), r.dataLength);
            if (n) std::memcpy(r.data, reply.data(), n);
        }
        if (r.sense && r.senseLength && !reply.empty()) r.sense[2] = reply[0] & 0x01 ? 0x02 : 0;
        r.status = 1;
        return true;
    }
};

void parsers(std::span<const std::uint8_t> in) {
    _CDC_CAPABILITY cap;
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    parseCapabilityPage(in, true, cap, &speeds);
    _CDC_DISC_INFO di;
    parseDiscInfo(in, di);
    _CDC_TRACK_INFO ti;
    parseTrackInfo(in, ti);
    std::uint8_t first, last;
    std::vector<_CDC_TOC_DESC> toc;
    if (parseTocLba(in, first, last, toc)) mergeTocMsf(in, toc);
    std::uint32_t a, b;
    parseReadCapacity(in, a, b);
    std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
    parseFormatCapacities(in, caps);
    _CDC_PERFORMANCE perf;
    parsePerformance(in, perf);
    std::vector<_CDC_DEVICE_PROFILE> profiles;
    std::uint16_t current;
    parseConfiguration(in, profiles, current);
}

void commands(std::span<const std::uint8_t> in) {
    static bool ready = [] {
        CdcHostConfig config;
        config.scanHostDrives = false;
        config.readEnvironment = false;
        cdcConfigure(config);
        return cdcInitialize() != 0;
    }();
    (void)ready;
    auto transport = std::make_unique<ReplyTransport>();
    transport->reply = in;
    _CDC_HANDLE1 h;
    h.kind = kCdcKindDirect;
    h.transport = std::move(transport);
    std::uint8_t r8;
    cdcTestUnitReady(&h, r8);
    _CDC_DISC_INFO di;
    cdcReadDiscInfo(&h, di);
    _CDC_CAPABILITY cap;
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    cdcGetCapabilityAndSpeeds(&h, cap, speeds);
    std::uint8_t first = 1, last;
    std::vector<_CDC_TOC_DESC> toc;
    cdcReadTOC(&h, first, last, toc);
    std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
    cdcReadFormatCapacities(&h, caps);
    std::vector<_CDC_DEVICE_PROFILE> profiles;
    std::uint16_t current;
    cdcGetConfiguration(&h, profiles, current);
    _CDC_TRACK_INFO ti;
    cdcReadTrackInfo(&h, ti);
}

// First byte picks the medium, the next 12 are the CDB, the rest the data.
void emulator(std::span<const std::uint8_t> in) {
    static const char* const kSpecs[] = {"none", "cdr", "cdrw", "dvdr", "dvdrw", "dvdplusr", "dvdplusrw", "cdr,capacity=400"};
    if (in.size() < 13) return;
    orv::drive::emulated::EmulatedSpec spec;
    std::string error;
    orv::drive::emulated::ParseEmulatedSpec(kSpecs[in[0] % 8], spec, error);
    auto drive = orv::drive::emulated::MakeEmulatedDrive(spec, error);
    if (!drive) return;
    std::span<const std::uint8_t> rest = in.subspan(1);
    while (rest.size() >= 13) {
        std::size_t cdbLength = 6 + rest[0] % 7;
        std::size_t dataLength = std::min<std::size_t>(rest.size() - 13, std::size_t{rest[1]} * 64);
        std::vector<std::uint8_t> data(rest.begin() + 13, rest.begin() + 13 + static_cast<std::ptrdiff_t>(dataLength));
        drive->execute(rest.subspan(1, cdbLength), rest[2] & 1, data);
        rest = rest.subspan(13 + dataLength);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> in(data, size);
    parsers(in);
    commands(in);
    emulator(in);
    return 0;
}
