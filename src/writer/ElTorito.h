#pragma once

#include "writer/BootLayout.h"

namespace orv::isodoc {
class VeltoISOControl;
}

namespace orv::writer {

// The document's own El Torito state: a loaded boot image file, or the
// catalog and images carried over from the opened image.
class DocumentBootLayout : public BootLayout {
public:
    explicit DocumentBootLayout(isodoc::VeltoISOControl& doc) : m_doc(doc) {}
    bool IsBootable() const override;
    std::uint32_t LayOut(VeltoOuputControl& out, Bytes& bootRecordDescriptor) override;

private:
    isodoc::VeltoISOControl& m_doc;
};

// The 32-byte validation entry: header id, platform, id string, checksum, 55h AAh.
void WriteValidationEntry(std::uint8_t* catalog, std::uint8_t platform = 0);
// Patches the 56-byte boot information table at offset 8 of a boot image:
// primary descriptor sector, image sector, image length, and the 32-bit
// sum of the image from byte 64.
void PatchBootInfoTable(std::vector<std::uint8_t>& image, std::uint32_t imageSector);

}  // namespace orv::writer
