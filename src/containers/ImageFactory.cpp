#include "containers/ImageFactory.h"

#include <strings.h>

#include "containers/VeltoBINFile.h"
#include "containers/VeltoCIFFile.h"
#include "containers/VeltoCUEFile.h"
#include "containers/VeltoISOFile.h"

namespace orv::containers {

std::unique_ptr<VeltoFile> CreateImageFile(const std::string& fileName, bool forceGeneric) {
    if (forceGeneric) return std::make_unique<VeltoCIFFile>();
    auto dot = fileName.rfind('.');
    auto slash = fileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::make_unique<VeltoCIFFile>();
    const char* ext = fileName.c_str() + dot + 1;
    if (::strcasecmp(ext, "iso") == 0) return std::make_unique<VeltoISOFile>();
    if (::strcasecmp(ext, "bin") == 0) return std::make_unique<VeltoBINFile>();
    if (::strcasecmp(ext, "cue") == 0) return std::make_unique<VeltoCUEFile>();
    return std::make_unique<VeltoCIFFile>();
}

}  // namespace orv::containers
