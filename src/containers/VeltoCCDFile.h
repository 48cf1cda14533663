#pragma once

#include "containers/VeltoCUEFile.h"

namespace orv::containers {

// CloneCD images: to be written.
class VeltoCCDFile : public VeltoCUEFile {
public:
    const char* ClassName() const override { return "VeltoCCDFile"; }

protected:
    bool describe(const std::string& fileName) override;
};

}  // namespace orv::containers
