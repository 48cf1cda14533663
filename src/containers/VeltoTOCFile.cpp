#include "containers/VeltoTOCFile.h"

namespace orv::containers {

bool VeltoTOCFile::describe(const std::string&) { return failLayout("not yet"); }

}  // namespace orv::containers
