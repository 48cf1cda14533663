#pragma once

#include "containers/VeltoCUEFile.h"

namespace orv::containers {

// Nero images: to be written.
class VeltoNRGFile : public VeltoCUEFile {
public:
    const char* ClassName() const override { return "VeltoNRGFile"; }

protected:
    bool describe(const std::string& fileName) override;
};

}  // namespace orv::containers
