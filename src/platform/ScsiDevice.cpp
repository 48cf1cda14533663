#include "platform/ScsiDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace orv::platform {

namespace {

constexpr int kOpticalPeripheralType = 5;
constexpr unsigned kDriverStatusMask = 0x07;  // DRIVER_OK..DRIVER_HARD; 0x08 (sense) is fine

class RealSysCalls final : public ScsiSysCalls {
public:
    int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    std::optional<std::string> readText(const std::string& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n < 0) return std::nullopt;
        return std::string(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> listDir(const std::string& path) override {
        std::vector<std::string> names;
        DIR* d = ::opendir(path.c_str());
        if (!d) return names;
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(d);
        return names;
    }
};

// A sysfs number: leading decimal digits, anything after them ignored.
std::optional<unsigned long> parseNumber(const std::optional<std::string>& text) {
    if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0]))) return std::nullopt;
    return std::strtoul(text->c_str(), nullptr, 10);
}

}  // namespace

ScsiSysCalls& HostScsiSysCalls() {
    static RealSysCalls sys;
    return sys;
}

std::vector<OpticalDriveEntry> ListOpticalDrives(ScsiSysCalls& sys) {
    const std::string root = "/sys/class/block/";
    std::vector<std::string> names = sys.listDir(root);
    std::sort(names.begin(), names.end());
    std::vector<OpticalDriveEntry> drives;
    for (const std::string& name : names) {
        if (name.rfind("sr", 0) != 0 || name.find('/') != std::string::npos) continue;
        auto type = parseNumber(sys.readText(root + name + "/device/type"));
        if (!type || *type != kOpticalPeripheralType) continue;
        OpticalDriveEntry e;
        e.devicePath = "/dev/" + name;
        auto kb = parseNumber(sys.readText(root + name + "/queue/max_hw_sectors_kb"));
        if (!kb) kb = parseNumber(sys.readText(root + name + "/queue/max_sectors_kb"));
        if (kb && *kb <= 0xFFFFFFFFul / 1024) e.maxTransferBytes = static_cast<std::uint32_t>(*kb * 1024);
        drives.push_back(std::move(e));
    }
    return drives;
}

std::unique_ptr<ScsiDevice> ScsiDevice::Open(ScsiSysCalls& sys, const std::string& devicePath) {
    int fd = sys.open(devicePath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<ScsiDevice>(new ScsiDevice(sys, fd, devicePath));
}

ScsiDevice::~ScsiDevice() {
    if (m_fd >= 0) m_sys.close(m_fd);
}

bool ScsiDevice::execute(ScsiExchange& x) {
    x.status = 0;
    x.senseWritten = 0;
    x.residual = x.dataLength;
    std::memset(x.sense, 0, sizeof x.sense);
    if (!x.cdb || x.cdbLength == 0 || x.cdbLength > kScsiMaxCdbSize) return false;
    if (x.dataLength > 0xFFFFFFFFu || (x.dataLength != 0 && !x.data)) return false;
    if (x.timeoutSeconds > 0xFFFFFFFFu / 1000) return false;

    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.cmdp = const_cast<unsigned char*>(x.cdb);
    hdr.cmd_len = static_cast<unsigned char>(x.cdbLength);
    hdr.sbp = x.sense;
    hdr.mx_sb_len = static_cast<unsigned char>(kScsiSenseSize);
    hdr.timeout = x.timeoutSeconds * 1000;
    if (x.dataLength == 0 || x.direction == ScsiDirection::None) {
        hdr.dxfer_direction = SG_DXFER_NONE;
    } else {
        hdr.dxfer_direction = x.direction == ScsiDirection::ToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        hdr.dxferp = x.data;
        hdr.dxfer_len = static_cast<unsigned>(x.dataLength);
    }
    if (m_sys.ioctl(m_fd, SG_IO, &hdr) < 0) return false;
    if (hdr.host_status != 0 || (hdr.driver_status & kDriverStatusMask) != 0) return false;
    x.status = hdr.status;
    x.senseWritten = std::min<std::size_t>(hdr.sb_len_wr, kScsiSenseSize);
    x.residual = hdr.resid > 0 ? std::min<std::size_t>(static_cast<std::size_t>(hdr.resid), x.dataLength) : 0;
    if (hdr.dxfer_direction == SG_DXFER_NONE) x.residual = 0;
    return true;
}

}  // namespace orv::platform
