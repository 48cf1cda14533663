#include "drive/Cdc.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "drive/CdcCdb.h"
#include "drive/LinuxTransport.h"
#include "drive/emulated/EmulatedSetup.h"
#include "platform/ScsiDevice.h"

namespace orv::drive {

namespace {

// Process-wide state. Changed only by the thread that owns the drive forms
// (start-up, creation and destruction of a form); commands on different
// handles share nothing.
struct CdcState {
    std::vector<_CDC_CDROM_INFO> drives;
    std::vector<std::unique_ptr<_CDC_HANDLE1>> handles;
    std::uint32_t ready = 0;
    CdcRoute route = CdcRoute::None;
    CdcHostConfig config;
    std::vector<std::string> problems;
};

CdcState& state() {
    static CdcState s;
    return s;
}

bool sameName(const char* a, const char* b) {
    for (std::size_t i = 0; i < kCdcNameLength; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

void releaseHandle(_CDC_HANDLE1* handle) {
    auto& handles = state().handles;
    auto it = std::find_if(handles.begin(), handles.end(), [&](const auto& p) { return p.get() == handle; });
    if (it != handles.end()) handles.erase(it);
}

// INQUIRY through the fresh handle; the 24 name bytes or the unknown-drive name.
std::array<char, kCdcNameLength + 1> inquireName(_CDC_HANDLE1* handle) {
    std::array<char, kCdcNameLength + 1> name{};
    std::uint8_t reply[256] = {};
    std::uint8_t sense[kCdcSenseLength] = {};
    _CDC_SCSI_REQUEST req;
    CdbBytes cdb = cdbInquiry();
    req.cdb = cdb.bytes;
    req.cdbLength = cdb.length;
    req.direction = 0;
    req.data = reply;
    req.dataLength = sizeof reply;
    req.sense = sense;
    req.senseLength = kCdcSenseLength;
    if (handle->transport && handle->transport->execute(req) && sense[2] == 0)
        std::memcpy(name.data(), reply + 8, kCdcNameLength);
    else
        std::memcpy(name.data(), kCdcUnknownDriveName, sizeof kCdcUnknownDriveName);
    return name;
}

void addEmulatedDrives() {
    CdcState& s = state();
    std::vector<std::string> specs = s.config.emulatedSpecs;
    if (s.config.readEnvironment)
        if (const char* env = std::getenv("ORVANTA_EMULATED_DRIVES")) {
            auto more = cdcSplitEmulatedSpecs(env);
            specs.insert(specs.end(), more.begin(), more.end());
        }
    for (std::size_t i = 0; i < specs.size(); ++i) {
        emulated::EmulatedDriveSetup setup;
        if (!emulated::CreateEmulatedDrive(specs[i], setup)) {
            s.problems.push_back("emulated drive '" + specs[i] + "': " + setup.error);
            continue;
        }
        if (!cdcAddDrive(kCdcKindEmulated, std::move(setup.transport), setup.name, kCdcMaxTransfer))
            s.problems.push_back("emulated drive '" + specs[i] + "': a drive of the same name is listed already");
    }
}

}  // namespace

const char* cdcRouteName(CdcRoute route) {
    switch (route) {
    case CdcRoute::LinuxSgIo: return "Linux SG_IO pass-through";
    case CdcRoute::None: break;
    }
    return "none";
}

std::uint32_t cdcCapacityFrames(const _CDC_DISC_INFO& info) {
    return (std::uint32_t{info.leadOutMsf[1]} * 60 + info.leadOutMsf[2]) * 75 + info.leadOutMsf[3];
}

void cdcConfigure(CdcHostConfig config) { state().config = std::move(config); }

std::vector<std::string> cdcSplitEmulatedSpecs(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        std::string piece = list.substr(start, end - start);
        if (!piece.empty()) out.push_back(piece);
        start = end + 1;
    }
    return out;
}

bool cdcAddDrive(std::uint32_t kind, std::unique_ptr<CdcTransport> transport, std::span<const char> name,
                 std::uint32_t maxTransferLength) {
    CdcState& s = state();
    _CDC_CDROM_INFO info;
    std::memcpy(info.name.data(), name.data(), std::min(name.size(), kCdcNameLength));
    for (const auto& d : s.drives)
        if (sameName(d.name.data(), info.name.data())) return false;
    auto handle = std::make_unique<_CDC_HANDLE1>();
    handle->kind = kind;
    handle->value = static_cast<std::uint32_t>(s.drives.size());
    handle->transport = std::move(transport);
    info.handle = handle.get();
    info.maxTransferLength = maxTransferLength;
    s.handles.push_back(std::move(handle));
    s.drives.push_back(info);
    return true;
}

std::uint32_t cdcInitialize() {
    CdcState& s = state();
    if (s.ready != 0) cdcShutdown();
    s.problems.clear();
    // Linux has no driver or ASPI route: the emulated drives stand where the
    // drives found once at start-up would, and SG_IO serves the host drives.
    s.route = CdcRoute::LinuxSgIo;
    addEmulatedDrives();
    s.ready = kCdcReadyWord;
    cdcOpenLetterDrives();
    s.ready = kCdcReadyWord;
    return kCdcReadyWord;
}

CdcRoute cdcCurrentRoute() { return state().route; }

void cdcShutdown() {
    CdcState& s = state();
    s.ready = 0;
    s.drives.clear();
    s.handles.clear();  // closes host devices; emulated drives save their discs
    s.route = CdcRoute::None;
}

void cdcOpenLetterDrives() {
    CdcState& s = state();
    if (!s.config.scanHostDrives) return;
    platform::ScsiSysCalls& sys = s.config.sysCalls ? *s.config.sysCalls : platform::HostScsiSysCalls();
    for (const platform::OpticalDriveEntry& e : platform::ListOpticalDrives(sys)) {
        auto device = platform::ScsiDevice::Open(sys, e.devicePath);
        if (!device) continue;
        _CDC_HANDLE1 probe;
        probe.kind = kCdcKindDirect;
        probe.transport = std::make_unique<LinuxTransport>(std::move(device));
        auto name = inquireName(&probe);
        std::uint32_t max = e.maxTransferBytes ? std::min(e.maxTransferBytes, kCdcMaxTransfer) : kCdcMaxTransfer;
        // A second drive of the same name is dropped, closing its device.
        cdcAddDrive(kCdcKindDirect, std::move(probe.transport), name, max);
    }
}

void cdcCloseLetterDrives() {
    CdcState& s = state();
    for (std::size_t i = s.drives.size(); i-- > 0;) {
        _CDC_HANDLE1* h = s.drives[i].handle;
        if (!h || h->kind != kCdcKindDirect) continue;
        s.drives.erase(s.drives.begin() + static_cast<std::ptrdiff_t>(i));
        releaseHandle(h);
    }
}

bool cdcGetDriveList(std::vector<_CDC_CDROM_INFO>& list) {
    list = state().drives;
    return true;
}

bool cdcExecute(_CDC_HANDLE1* handle, _CDC_SCSI_REQUEST& request) {
    if (!handle || !handle->transport) return false;
    // The driver and ASPI kinds belong to routes this build does not have.
    if (handle->kind == kCdcKindDriver || handle->kind == kCdcKindAspi) return false;
    if (request.size != kCdcRequestSize || request.cdbLength == 0 || request.cdbLength > request.cdb.size())
        return false;
    if (request.dataLength != 0 && !request.data) return false;
    request.status = 0;
    return handle->transport->execute(request);
}

std::uint32_t cdcReadyWord() { return state().ready; }

const std::vector<std::string>& cdcConfigProblems() { return state().problems; }

void cdcLBAToMSF(std::array<std::uint8_t, 4>& msf, std::uint32_t frames) {
    msf[1] = static_cast<std::uint8_t>(frames / 4500);
    msf[2] = static_cast<std::uint8_t>(frames / 75 % 60);
    msf[3] = static_cast<std::uint8_t>(frames % 75);
}

void cdcAddFramesToMSF(std::array<std::uint8_t, 4>& msf, std::uint32_t frames) {
    msf[3] = static_cast<std::uint8_t>(msf[3] + frames % 75);
    msf[2] = static_cast<std::uint8_t>(msf[2] + frames / 75 % 60);
    msf[1] = static_cast<std::uint8_t>(msf[1] + frames / 4500);
    if (msf[3] > 74) {
        msf[3] = static_cast<std::uint8_t>(msf[3] - 75);
        ++msf[2];
    }
    if (msf[2] > 59) {
        msf[2] = static_cast<std::uint8_t>(msf[2] - 60);
        ++msf[1];
    }
}

}  // namespace orv::drive
