#include "containers/VeltoMDSFile.h"

namespace orv::containers {

bool VeltoMDSFile::describe(const std::string&) { return failLayout("not yet"); }

}  // namespace orv::containers
