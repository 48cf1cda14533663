#pragma once

#include "writer/Records.h"

namespace orv::writer {

class VeltoOuputControl;

// The El Torito part of a save: lays out the boot catalog and boot image
// after the path tables and builds the boot record descriptor.
class BootLayout {
public:
    virtual ~BootLayout() = default;
    virtual bool IsBootable() const = 0;
    // Descriptors a bootable image needs besides primary, Joliet and terminator.
    virtual std::uint32_t LayOut(VeltoOuputControl& out, Bytes& bootRecordDescriptor) = 0;
};

}  // namespace orv::writer
