#pragma once

// The UDF side of an ISO 9660 + UDF bridge image: a second directory tree
// over the same file data, read by systems that prefer UDF and able to hold
// files of any size in one piece. Written by a Save As run in four steps
// that fit around the ISO 9660 layout.

#include <cstdint>
#include <memory>

namespace orv::writer {

class VeltoOuputControl;
struct UdfRun;

// UDF revisions the writer makes.
inline constexpr std::uint16_t kUdf102 = 0x0102;
inline constexpr std::uint16_t kUdf201 = 0x0201;

// Before anything else is placed: the recognition sequence after the
// `isoDescriptors` ISO 9660 descriptors, the anchor at sector 256 and the
// volume descriptor sequences.
std::uint32_t ReserveUdfArea(VeltoOuputControl& out, std::uint16_t revision, std::uint32_t isoDescriptors);
// Once every file's data and the boot images are placed: file entries and
// directories, last in the volume.
std::uint32_t WriteUdfTree(VeltoOuputControl& out);
// The closing anchor, as the last sector of the volume's data.
std::uint32_t ReserveUdfEndAnchor(VeltoOuputControl& out);
// Once the closing anchor is placed: the partition, the descriptors and anchors.
std::uint32_t WriteUdfDescriptors(VeltoOuputControl& out);

}  // namespace orv::writer
