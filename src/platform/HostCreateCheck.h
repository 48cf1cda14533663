#pragma once

// Why a new file cannot be made in a folder, told the way a user can act
// on it, with the system's own text for anything else.

#include <cstdint>
#include <string>

namespace orv::platform {

struct HostCreateCheck {
    enum class Problem { None, Missing, NotWritable, Full, Other };
    Problem problem = Problem::None;
    int error = 0;  // the system's error number when a problem was met
};

// Tries to make (and removes again) a file in `folder`. Missing: the folder
// or a folder on its path does not exist, or is no folder; NotWritable: no
// permission or a read-only file system; Full: no room for a new entry.
HostCreateCheck CheckHostCreate(const std::string& folder);

// The system's text for an error number.
std::string HostErrorText(int error);

}  // namespace orv::platform
