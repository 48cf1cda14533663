#pragma once

#include <memory>

#include "drive/Cdc.h"
#include "platform/ScsiDevice.h"

namespace orv::drive {

// The host route: one SG_IO device per drive.
class LinuxTransport final : public CdcTransport {
public:
    explicit LinuxTransport(std::unique_ptr<platform::ScsiDevice> device) : m_device(std::move(device)) {}
    bool execute(_CDC_SCSI_REQUEST& request) override;

private:
    std::unique_ptr<platform::ScsiDevice> m_device;
};

}  // namespace orv::drive
