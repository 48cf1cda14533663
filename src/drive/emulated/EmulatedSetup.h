#pragma once

// Emulated drives chosen at run time by a spec:
//   KIND[:IMAGE][,save=FILE][,capacity=FRAMES]
// KIND: none, cdrom, cdr, cdrw, dvdr, dvdrw, dvdplusr, dvdplusrw.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drive/Cdc.h"
#include "drive/emulated/EmulatedDrive.h"

namespace orv::drive::emulated {

struct EmulatedSpec {
    MediaKind kind = MediaKind::None;
    std::string image;  // what a pressed or appendable medium holds
    std::string save;   // receives the disc when the drive goes away
    std::optional<std::uint32_t> capacityFrames;  // CD: the lead-out time in frames; DVD: blocks
};

bool ParseEmulatedSpec(const std::string& text, EmulatedSpec& spec, std::string& error);
// The drive with its medium; null with a message when the image cannot be used.
std::shared_ptr<EmulatedDrive> MakeEmulatedDrive(const EmulatedSpec& spec, std::string& error);

// The layer's transport to an emulated drive. When a save path is set, the
// disc is saved there as the transport goes (at shutdown).
class EmulatedTransport final : public CdcTransport {
public:
    explicit EmulatedTransport(std::shared_ptr<EmulatedDrive> drive, std::string savePath = {})
        : m_drive(std::move(drive)), m_savePath(std::move(savePath)) {}
    ~EmulatedTransport() override;
    bool execute(_CDC_SCSI_REQUEST& request) override;
    EmulatedDrive& drive() { return *m_drive; }

private:
    std::shared_ptr<EmulatedDrive> m_drive;
    std::string m_savePath;
    // A real drive takes one command at a time; a worker thread and the
    // window's medium check may both reach this one.
    std::mutex m_mutex;
};

// Messages of saves that failed, oldest first; cleared by the call.
std::vector<std::string> TakeEmulatedSaveProblems();

struct EmulatedDriveSetup {
    std::unique_ptr<CdcTransport> transport;
    std::array<char, kCdcNameLength> name{};
    std::string error;
};
bool CreateEmulatedDrive(const std::string& spec, EmulatedDriveSetup& out);

}  // namespace orv::drive::emulated
