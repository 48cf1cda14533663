#pragma once

// The document's tree from an image's UDF volume.

#include <cstdint>
#include <vector>

#include "isodoc/UdfReader.h"

namespace orv::isodoc {

// A file whose data is no plain run of sectors of the image: kept inside
// its file entry, or with extents that are not recorded (zeros) or not on
// a sector boundary. The node reads it through a producer.
struct UdfFileData {
    std::vector<udf::Extent> extents;
    std::vector<std::uint8_t> embedded;
};

}  // namespace orv::isodoc
