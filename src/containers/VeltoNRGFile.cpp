#include "containers/VeltoNRGFile.h"

namespace orv::containers {

bool VeltoNRGFile::describe(const std::string&) { return failLayout("not yet"); }

}  // namespace orv::containers
