#pragma once

#include "containers/VeltoCUEFile.h"

namespace orv::containers {

// cdrdao images: to be written.
class VeltoTOCFile : public VeltoCUEFile {
public:
    const char* ClassName() const override { return "VeltoTOCFile"; }

protected:
    bool describe(const std::string& fileName) override;
};

}  // namespace orv::containers
