#pragma once

#include <memory>
#include <string>

#include "containers/VeltoFile.h"

namespace orv::containers {

// Picks the container class for an image file by its extension (compared
// without regard to case): iso, bin, cue, ccd, toc. Any other file (Nero
// and Alcohol images among them) is known by its content when it carries a
// format's marks; anything else, or a forced choice, gives the generic container.
// The object is returned closed.
std::unique_ptr<VeltoFile> CreateImageFile(const std::string& fileName, bool forceGeneric);

}  // namespace orv::containers
