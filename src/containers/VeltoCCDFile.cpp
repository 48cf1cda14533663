#include "containers/VeltoCCDFile.h"

namespace orv::containers {

bool VeltoCCDFile::describe(const std::string&) { return failLayout("not yet"); }

}  // namespace orv::containers
