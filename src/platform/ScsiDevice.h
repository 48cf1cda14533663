#pragma once

// SCSI pass-through to the host's optical drives (Linux SG_IO on /dev/sr*).
// The system calls go through ScsiSysCalls so the device code can be run
// against a fake kernel in tests.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

inline constexpr std::size_t kScsiSenseSize = 18;
inline constexpr std::size_t kScsiMaxCdbSize = 16;

// The few kernel entry points the device code uses.
class ScsiSysCalls {
public:
    virtual ~ScsiSysCalls() = default;
    virtual int open(const std::string& path, int flags) = 0;  // fd or -1
    virtual int close(int fd) = 0;
    // ioctl(fd, request, arg); -1 with errno semantics on failure.
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    // Whole text of a small file (sysfs attributes); nothing when unreadable.
    virtual std::optional<std::string> readText(const std::string& path) = 0;
    virtual std::vector<std::string> listDir(const std::string& path) = 0;
};

// The real kernel.
ScsiSysCalls& HostScsiSysCalls();

enum class ScsiDirection : std::uint8_t { None, FromDevice, ToDevice };

struct ScsiExchange {
    const std::uint8_t* cdb = nullptr;
    std::size_t cdbLength = 0;            // 1..16
    ScsiDirection direction = ScsiDirection::None;
    void* data = nullptr;
    std::size_t dataLength = 0;
    unsigned timeoutSeconds = 0;
    std::uint8_t sense[kScsiSenseSize] = {};  // out
    std::uint8_t status = 0;                  // out: SCSI status byte
    std::size_t senseWritten = 0;             // out
    std::size_t residual = 0;                 // out: bytes not transferred
};

struct OpticalDriveEntry {
    std::string devicePath;               // /dev/srN
    std::uint32_t maxTransferBytes = 0;   // from the block queue limits; 0 when unknown
};

// Optical drives (SCSI peripheral type 5) that the block layer knows, in
// name order.
std::vector<OpticalDriveEntry> ListOpticalDrives(ScsiSysCalls& sys);

// One open drive. Opened read-write and non-blocking so an empty tray or an
// open door does not stall the open.
class ScsiDevice {
public:
    static std::unique_ptr<ScsiDevice> Open(ScsiSysCalls& sys, const std::string& devicePath);
    ~ScsiDevice();
    ScsiDevice(const ScsiDevice&) = delete;
    ScsiDevice& operator=(const ScsiDevice&) = delete;

    // False when the request never reached the drive (bad arguments, the
    // ioctl failed, the host adapter or driver reported a transport error).
    // A drive's CHECK CONDITION is a completed exchange: see status and sense.
    bool execute(ScsiExchange& x);
    const std::string& path() const { return m_path; }

private:
    ScsiDevice(ScsiSysCalls& sys, int fd, std::string path) : m_sys(sys), m_fd(fd), m_path(std::move(path)) {}
    ScsiSysCalls& m_sys;
    int m_fd;
    std::string m_path;
};

}  // namespace orv::platform
