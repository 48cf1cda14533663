#pragma once

#include "containers/VeltoCUEFile.h"

namespace orv::containers {

// Alcohol images: to be written.
class VeltoMDSFile : public VeltoCUEFile {
public:
    const char* ClassName() const override { return "VeltoMDSFile"; }

protected:
    bool describe(const std::string& fileName) override;
};

}  // namespace orv::containers
