// The Linux SG_IO transport against a fake kernel, and on a real drive
// when the machine has one.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <scsi/sg.h>

#include "DriveTestKit.h"
#include "drive/LinuxTransport.h"
#include "platform/ScsiDevice.h"

using namespace orv;
using namespace orv::drive;

namespace {

// A kernel with optical drives that answer INQUIRY with a name, or fail.
class FakeKernel final : public platform::ScsiSysCalls {
public:
    struct Device {
        std::string name;         // 24 INQUIRY name bytes; empty: INQUIRY gets CHECK CONDITION
        bool ioctlFails = false;
        bool opens = true;
        int readShortBy = 0;  // READ(10) moves this many bytes less than asked
        bool busy = false;    // READ(10) answers BUSY, without sense data
    };
    std::map<std::string, std::string> files;  // sysfs
    std::map<std::string, Device> devices;      // by /dev path
    std::map<int, std::string> open_;
    std::vector<sg_io_hdr_t> seen;
    int nextFd = 10;
    int closed = 0;

    int open(const std::string& path, int flags) override {
        lastFlags = flags;
        auto it = devices.find(path);
        if (it == devices.end() || !it->second.opens) return -1;
        open_[nextFd] = path;
        return nextFd++;
    }
    int close(int fd) override {
        ++closed;
        return open_.erase(fd) ? 0 : -1;
    }
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (request != SG_IO || !open_.count(fd)) return -1;
        auto* h = static_cast<sg_io_hdr_t*>(arg);
        seen.push_back(*h);
        const Device& d = devices[open_[fd]];
        if (d.ioctlFails) return -1;
        if (h->cmdp[0] == 0x28 && (d.readShortBy || d.busy)) {
            h->status = d.busy ? 0x08 : 0;
            h->resid = d.readShortBy;
            h->sb_len_wr = 0;
            return 0;
        }
        if (h->cmdp[0] == 0x12 && !d.name.empty()) {
            auto* out = static_cast<std::uint8_t*>(h->dxferp);
            std::memset(out, 0, h->dxfer_len);
            out[0] = 5;
            std::memcpy(out + 8, d.name.data(), 24);
            h->status = 0;
            h->resid = static_cast<int>(h->dxfer_len) - 36;
            return 0;
        }
        h->status = 0x02;  // CHECK CONDITION, ILLEGAL REQUEST
        h->driver_status = 0x08;
        h->sbp[0] = 0x70;
        h->sbp[2] = 0x05;
        h->sbp[12] = 0x20;
        h->sb_len_wr = 18;
        return 0;
    }
    std::optional<std::string> readText(const std::string& path) override {
        auto it = files.find(path);
        return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::vector<std::string> listDir(const std::string& path) override {
        std::vector<std::string> names;
        for (const auto& [p, _] : files)
            if (p.rfind(path, 0) == 0) {
                std::string rest = p.substr(path.size());
                std::string name = rest.substr(0, rest.find('/'));
                if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
            }
        return names;
    }
    void addDrive(const std::string& node, const std::string& type, const std::string& kb, Device dev) {
        std::string base = "/sys/class/block/" + node;
        files[base + "/device/type"] = type;
        if (!kb.empty()) files[base + "/queue/max_hw_sectors_kb"] = kb;
        devices["/dev/" + node] = std::move(dev);
    }
    int lastFlags = 0;
};

TEST(LinuxTransport, FindsOpticalDrivesThroughSysfs) {
    FakeKernel k;
    k.addDrive("sr0", "5\n", "512\n", {"HL-DT-STDVDRAM GH24NSD1 "});
    k.addDrive("sr1", "5\n", "32\n", {});
    k.addDrive("sda", "0\n", "1024\n", {});
    k.addDrive("sr2", "0\n", "", {});  // not a CD/DVD device
    k.files["/sys/class/block/loop0/queue/max_hw_sectors_kb"] = "128";
    auto drives = platform::ListOpticalDrives(k);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0].devicePath, "/dev/sr0");
    EXPECT_EQ(drives[0].maxTransferBytes, 512u * 1024);
    EXPECT_EQ(drives[1].maxTransferBytes, 32u * 1024);
}

TEST(LinuxTransport, ExecutesWithDirectionTimeoutAndSense) {
    FakeKernel k;
    k.addDrive("sr0", "5", "64", {"VENDOR  PRODUCT         "});
    auto dev = platform::ScsiDevice::Open(k, "/dev/sr0");
    ASSERT_TRUE(dev);
    EXPECT_EQ(k.lastFlags & (O_RDWR | O_NONBLOCK), O_RDWR | O_NONBLOCK);
    LinuxTransport t(std::move(dev));
    _CDC_SCSI_REQUEST r;
    std::uint8_t data[256] = {}, sense[18] = {};
    r.cdb = {0x12, 0, 0, 0, 0xFF, 0};
    r.cdbLength = 6;
    r.data = data;
    r.dataLength = sizeof data;
    r.sense = sense;
    r.senseLength = 18;
    ASSERT_TRUE(t.execute(r));
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(std::memcmp(data + 8, "VENDOR  PRODUCT", 15), 0);
    const sg_io_hdr_t& h = k.seen.back();
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(h.cmd_len, 6);
    EXPECT_EQ(h.mx_sb_len, 18);
    EXPECT_EQ(h.timeout, 7200u * 1000);
    // A command the drive refuses: the exchange succeeds and the sense comes back.
    r.cdb = {0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    r.cdbLength = 12;
    r.data = nullptr;
    r.dataLength = 0;
    r.direction = 1;
    ASSERT_TRUE(t.execute(r));
    EXPECT_EQ(k.seen.back().dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x20);
    // Data to the drive.
    r.data = data;
    r.dataLength = 60;
    r.cdb = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0};
    r.cdbLength = 10;
    ASSERT_TRUE(t.execute(r));
    EXPECT_EQ(k.seen.back().dxfer_direction, SG_DXFER_TO_DEV);
    EXPECT_EQ(k.seen.back().dxfer_len, 60u);
}

TEST(LinuxTransport, FailuresOfTheKernelFailTheRequest) {
    FakeKernel k;
    k.addDrive("sr0", "5", "64", {"VENDOR  PRODUCT         ", true});
    LinuxTransport t(platform::ScsiDevice::Open(k, "/dev/sr0"));
    _CDC_SCSI_REQUEST r;
    r.cdb = {0, 0, 0, 0, 0, 0};
    r.cdbLength = 6;
    EXPECT_FALSE(t.execute(r));
    EXPECT_FALSE(platform::ScsiDevice::Open(k, "/dev/sr9"));
    LinuxTransport none(nullptr);
    EXPECT_FALSE(none.execute(r));
    r.cdbLength = 17;
    EXPECT_FALSE(t.execute(r));
}

// A READ that moved fewer bytes than asked, or a BUSY without sense data,
// did not do its work: neither may pass for success.
TEST(LinuxTransport, RepliesThatDidNotDoTheWorkFail) {
    for (const bool busy : {false, true}) {
        FakeKernel k;
        k.addDrive("sr0", "5", "64", {"VENDOR  PRODUCT         "});
        k.devices["/dev/sr0"].readShortBy = busy ? 0 : 2048;
        k.devices["/dev/sr0"].busy = busy;
        LinuxTransport t(platform::ScsiDevice::Open(k, "/dev/sr0"));
        _CDC_SCSI_REQUEST r;
        std::uint8_t data[4096] = {}, sense[18] = {};
        r.cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0};
        r.cdbLength = 10;
        r.data = data;
        r.dataLength = sizeof data;
        r.sense = sense;
        r.senseLength = 18;
        EXPECT_FALSE(t.execute(r)) << (busy ? "busy" : "short");
        // A short reply to INQUIRY is normal.
        r.cdb = {0x12, 0, 0, 0, 0xFF, 0};
        r.cdbLength = 6;
        r.dataLength = 255;
        EXPECT_TRUE(t.execute(r));
    }
}

TEST(LinuxTransport, LayerListsDrivesOnceAndNamesSilentOnes) {
    FakeKernel k;
    k.addDrive("sr0", "5", "1024", {"PLEXTOR DVDR   PX-716A  "});
    k.addDrive("sr1", "5", "32", {"plextor dvdr   px-716a  "});  // the same model, other case
    k.addDrive("sr2", "5", "", {});                              // no INQUIRY answer
    k.addDrive("sr3", "5", "64", {"X", false, false});           // does not open
    CdcHostConfig config;
    config.sysCalls = &k;
    config.readEnvironment = false;
    config.emulatedSpecs = {"cdr"};
    cdcConfigure(config);
    EXPECT_EQ(cdcInitialize(), kCdcReadyWord);
    EXPECT_EQ(cdcCurrentRoute(), CdcRoute::LinuxSgIo);
    std::vector<_CDC_CDROM_INFO> drives;
    ASSERT_TRUE(cdcGetDriveList(drives));
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].nameText(), "Orvanta Emulated CD-R   ");
    EXPECT_EQ(drives[1].nameText(), "PLEXTOR DVDR   PX-716A  ");
    EXPECT_EQ(drives[1].maxTransferLength, 65536u) << "capped";
    EXPECT_EQ(drives[1].handle->kind, kCdcKindDirect);
    EXPECT_EQ(drives[2].nameText(), "Unknown CD-ROM Driver");
    EXPECT_EQ(k.closed, 1) << "the duplicate's device is closed";
    cdcCloseLetterDrives();
    ASSERT_TRUE(cdcGetDriveList(drives));
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].handle->kind, kCdcKindEmulated);
    EXPECT_EQ(k.closed, 3);
    cdcOpenLetterDrives();
    ASSERT_TRUE(cdcGetDriveList(drives));
    EXPECT_EQ(drives.size(), 3u);
    cdcShutdown();
    EXPECT_EQ(cdcReadyWord(), 0u);
    EXPECT_TRUE(k.open_.empty());
}

TEST(LinuxTransport, RealDriveWhenPresent) {
    auto drives = platform::ListOpticalDrives(platform::HostScsiSysCalls());
    if (drives.empty()) GTEST_SKIP() << "no optical drive on this machine";
    auto dev = platform::ScsiDevice::Open(platform::HostScsiSysCalls(), drives[0].devicePath);
    if (!dev) GTEST_SKIP() << "cannot open " << drives[0].devicePath;
    test::InitLayerForTests();
    _CDC_HANDLE1 h;
    h.kind = kCdcKindDirect;
    h.transport = std::make_unique<LinuxTransport>(std::move(dev));
    std::uint8_t ready = 9;
    EXPECT_TRUE(cdcTestUnitReady(&h, ready));
    EXPECT_LE(ready, 1);
    _CDC_CAPABILITY cap;
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    EXPECT_TRUE(cdcGetCapabilityAndSpeeds(&h, cap, speeds));
    cdcShutdown();
}

}  // namespace
