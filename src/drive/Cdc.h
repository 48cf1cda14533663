#pragma once

// The CDC layer: the process-wide drive list, one request format, one
// dispatcher and one command function per SCSI/MMC command the program uses.
// Command functions never throw; they return false and leave the caller's
// output record cleared when a command or its reply fails.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orv::platform {
class ScsiSysCalls;
}

namespace orv::drive {

inline constexpr std::uint32_t kCdcReadyWord = 0x100;
inline constexpr std::uint32_t kCdcRequestSize = 52;       // the size field of every request
inline constexpr std::uint32_t kCdcTimeoutSeconds = 7200;  // long enough for blank/close/format
inline constexpr std::uint32_t kCdcSenseLength = 18;
inline constexpr std::uint32_t kCdcMaxTransfer = 65536;
inline constexpr std::size_t kCdcNameLength = 24;          // INQUIRY bytes 8..31
inline constexpr std::size_t kCdcCdromInfoSize = 72;       // size of the record on the wire
inline constexpr char kCdcUnknownDriveName[] = "Unknown CD-ROM Driver";

// Access kinds. Driver and ASPI are the Windows routes and are not built
// here; the Linux SG_IO route takes the place of the direct route.
enum : std::uint32_t { kCdcKindDriver = 0, kCdcKindDirect = 1, kCdcKindAspi = 2, kCdcKindEmulated = 3 };

enum class CdcRoute { None, LinuxSgIo };
const char* cdcRouteName(CdcRoute route);

inline constexpr std::uint32_t kCdcStatusSuccess = 1;
inline constexpr std::uint32_t kCdcStatusDataOverrun = 0x12;

struct _CDC_SCSI_REQUEST {
    std::uint32_t size = kCdcRequestSize;
    std::uint32_t status = 0;        // out: 1 when the request reached the drive
    std::uint32_t timeout = kCdcTimeoutSeconds;
    std::uint32_t direction = 0;     // 0 from the drive, 1 to the drive
    std::uint32_t dataLength = 0;
    void* data = nullptr;
    std::uint32_t senseLength = 0;   // 18 where a sense buffer is given
    std::uint8_t* sense = nullptr;
    std::uint32_t cdbLength = 0;     // 6, 10 or 12
    std::array<std::uint8_t, 16> cdb{};
};

// What carries a request to one drive: a host device or the emulated drive.
class CdcTransport {
public:
    virtual ~CdcTransport() = default;
    // False when the request did not reach the drive. On success the
    // request's status is set and at most senseLength sense bytes copied.
    virtual bool execute(_CDC_SCSI_REQUEST& request) = 0;
};

struct _CDC_HANDLE1 {
    std::uint32_t kind = 0;
    std::uint32_t value = 0;  // an index of the route's own; only for display
    std::unique_ptr<CdcTransport> transport;
};

struct _CDC_CDROM_INFO {
    _CDC_HANDLE1* handle = nullptr;
    std::uint32_t maxTransferLength = 0;
    std::array<char, kCdcNameLength + 1> name{};  // 24 name bytes and a terminating 0

    std::string nameText() const { return std::string(name.data()); }
};

struct _CDC_CAPABILITY {
    std::uint8_t readCdR = 0, readCdRw = 0, readMethod2 = 0, readDvdRom = 0, readDvdR = 0, readDvdRam = 0;
    std::uint8_t writeCdR = 0, writeCdRw = 0, testWrite = 0, writeDvdR = 0, writeDvdRam = 0;
    std::uint8_t reserved = 0;
    std::uint16_t maxReadSpeed = 0, bufferSize = 0, currentReadSpeed = 0;
    std::uint16_t maxWriteSpeed = 0, currentWriteSpeed = 0;
    std::uint8_t lockSupported = 0, lockState = 0;
};

struct _CDC_WRITE_SPEED_DESC {
    std::uint8_t reserved = 0;
    std::uint8_t rotationControl = 0;
    std::uint16_t writeSpeed = 0;
};

struct _CDC_DISC_INFO {
    std::uint8_t discStatus = 0, lastSessionState = 0, erasable = 0;
    std::uint8_t firstTrack = 0, sessions = 0, firstTrackLastSession = 0, lastTrackLastSession = 0;
    std::uint8_t discType = 0;
    std::uint32_t discId = 0;
    std::uint8_t reserved = 0;
    std::uint8_t leadInMsf[3] = {};
    std::uint8_t leadOutMsf[4] = {};  // reserved, minute, second, frame
    std::uint8_t byte7 = 0;           // background format status bits
};

// Frames of the last possible lead-out start; 0 on a medium that is not a CD.
std::uint32_t cdcCapacityFrames(const _CDC_DISC_INFO& info);

struct _CDC_TOC_DESC {
    std::uint8_t adr = 0, control = 0, track = 0;
    std::int32_t lba = 0;
    std::uint8_t zero = 0;
    std::uint8_t msf[3] = {};
};

struct _CDC_DEVICE_PROFILE {
    std::uint16_t profile = 0;
    std::uint8_t current = 0;
    std::uint8_t reserved = 0;
};

struct _CDC_FORMAT_CAPACITY_DESCRIPTOR {
    std::uint32_t blocks = 0;
    std::uint8_t formatType = 0;
    std::uint8_t descriptorType = 0;
    std::uint8_t reserved[2] = {};
    std::uint32_t parameter = 0;  // 24 bits
};

struct _CDC_PERFORMANCE {
    std::uint8_t flags = 0;
    std::uint8_t reserved[3] = {};
    std::uint32_t endLba = 0, readSpeed = 0, writeSpeed = 0;
};

struct _CDC_STREAMING_DESC {
    std::uint8_t flags = 0;
    std::uint8_t reserved[3] = {};
    std::uint32_t startLba = 0, endLba = 0, readSize = 0, readTime = 0, writeSize = 0, writeTime = 0;
};

struct _CDC_TRACK_INFO {
    std::uint8_t track = 0, session = 0, damage = 0, copy = 0, trackMode = 0, dataMode = 0;
    std::uint8_t rtBlankPacketFp = 0, lraValid = 0, nwaValid = 0;
    std::uint8_t reserved[3] = {};
    std::uint32_t trackStart = 0, nextWritable = 0, freeBlocks = 0, fixedPacketSize = 0, trackSize = 0,
                  lastRecorded = 0;
};

// ---- layer operations ----

// Where the drives come from. Tests put fakes here before cdcInitialize.
struct CdcHostConfig {
    // Emulated drive specs ("KIND[:IMAGE][,save=FILE][,capacity=FRAMES]"),
    // listed before any real drive.
    std::vector<std::string> emulatedSpecs;
    bool scanHostDrives = true;
    bool readEnvironment = true;  // also the specs of ORVANTA_EMULATED_DRIVES
    platform::ScsiSysCalls* sysCalls = nullptr;  // null: the real kernel
};
void cdcConfigure(CdcHostConfig config);
// Splits a ";"-separated list (the ORVANTA_EMULATED_DRIVES form); empty pieces are skipped.
std::vector<std::string> cdcSplitEmulatedSpecs(const std::string& list);

std::uint32_t cdcInitialize();
CdcRoute cdcCurrentRoute();
void cdcShutdown();
void cdcOpenLetterDrives();
void cdcCloseLetterDrives();
bool cdcGetDriveList(std::vector<_CDC_CDROM_INFO>& list);
bool cdcExecute(_CDC_HANDLE1* handle, _CDC_SCSI_REQUEST& request);
std::uint32_t cdcReadyWord();
// Messages about emulated drive specs that could not be used, since the last cdcInitialize.
const std::vector<std::string>& cdcConfigProblems();

// Adds a drive whose transport the caller made (kind and name as given).
// False when a drive with the same name (ignoring case) is listed already.
bool cdcAddDrive(std::uint32_t kind, std::unique_ptr<CdcTransport> transport, std::span<const char> name,
                 std::uint32_t maxTransferLength);

// ---- command functions ----

bool cdcTestUnitReady(_CDC_HANDLE1* h, std::uint8_t& ready);
bool cdcRezeroUnit(_CDC_HANDLE1* h);
bool cdcStartStopUnit(_CDC_HANDLE1* h, bool eject);
bool cdcModeSelect10(_CDC_HANDLE1* h, bool pageFormat, bool savePages, const std::uint8_t* buffer,
                     std::uint32_t length);
bool cdcSetCDSpeed(_CDC_HANDLE1* h, std::uint16_t readSpeed, std::uint16_t writeSpeed);
bool cdcReadDiscInfo(_CDC_HANDLE1* h, _CDC_DISC_INFO& info);
void cdcSyncCache(_CDC_HANDLE1* h);
bool cdcGetCapability(_CDC_HANDLE1* h, _CDC_CAPABILITY& cap);
bool cdcGetCapabilityAndSpeeds(_CDC_HANDLE1* h, _CDC_CAPABILITY& cap, std::vector<_CDC_WRITE_SPEED_DESC>& speeds);
bool cdcReadCapacity(_CDC_HANDLE1* h, std::uint32_t& lastLba, std::uint32_t& blockLength);
bool cdcReadTOC(_CDC_HANDLE1* h, std::uint8_t& first, std::uint8_t& last, std::vector<_CDC_TOC_DESC>& tracks);
std::vector<std::uint8_t> cdcReadFullTOC(_CDC_HANDLE1* h, std::uint8_t session);
std::vector<std::uint8_t> cdcReadSessionInfo(_CDC_HANDLE1* h, std::uint8_t number);
bool cdcReadFormatCapacities(_CDC_HANDLE1* h, std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& list);
bool cdcGetPerformance(_CDC_HANDLE1* h, _CDC_PERFORMANCE& perf);
bool cdcSetStreaming(_CDC_HANDLE1* h, const _CDC_STREAMING_DESC& desc);
bool cdcFormatUnit(_CDC_HANDLE1* h, std::span<const _CDC_FORMAT_CAPACITY_DESCRIPTOR> descriptors);
bool cdcGetConfiguration(_CDC_HANDLE1* h, std::vector<_CDC_DEVICE_PROFILE>& profiles, std::uint16_t& current);
// What the drive said of a command it refused: sense key, ASC and ASCQ
// (all 0 when the request did not reach it).
struct CdcSenseCodes {
    std::uint8_t key = 0, asc = 0, ascq = 0;
};
// `refused`, when given, receives the sense of a failed write and is cleared otherwise.
bool cdcWrite10(_CDC_HANDLE1* h, std::int32_t lba, std::uint16_t count, const void* buffer, std::uint32_t bytes,
                CdcSenseCodes* refused = nullptr);
void cdcCloseTrackSession(_CDC_HANDLE1* h, bool immediate, bool track, bool session, std::uint16_t trackNumber);
void cdcBlank(_CDC_HANDLE1* h, bool immediate);
bool cdcSendCueSheet(_CDC_HANDLE1* h, const std::uint8_t* sheet, std::uint32_t bytes);
bool cdcRead10(_CDC_HANDLE1* h, std::int32_t lba, std::uint32_t count, void* buffer, std::uint32_t bufferBytes);
bool cdcReadHeader(_CDC_HANDLE1* h, std::int32_t lba, std::uint8_t& mode);
bool cdcReadCD(_CDC_HANDLE1* h, std::int32_t lba, std::uint32_t count, void* buffer, std::uint32_t bufferBytes);
bool cdcReadTrackInfo(_CDC_HANDLE1* h, _CDC_TRACK_INFO& info);

// ---- minute:second:frame (bytes 1, 2, 3 of the array) ----
void cdcLBAToMSF(std::array<std::uint8_t, 4>& msf, std::uint32_t frames);
void cdcAddFramesToMSF(std::array<std::uint8_t, 4>& msf, std::uint32_t frames);

}  // namespace orv::drive
