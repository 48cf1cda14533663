#pragma once

#include <optional>
#include <string>

#include "isodoc/EditOperations.h"
#include "writer/VeltoOuputControl.h"

namespace orv::cli {

// Progress of a save on stderr when it is a terminal; data errors named.
int SaveProgress(writer::VeltoOuputControl* control, void* user, int code, std::uintptr_t first,
                 std::uintptr_t second);
// Edit callbacks: conflicts answered Yes with `overwrite`, else No; errors to stderr.
isodoc::EditCallbacks CommandLineEditCallbacks(bool overwrite);
// "0", "1" or "2".
std::optional<std::uint32_t> ParseLevel(const std::string& text);
// "on" or "off".
std::optional<bool> ParseOnOff(const std::string& text);
// A UDF revision as written: "1.02" or "2.01".
std::optional<std::uint16_t> ParseUdfRevision(const std::string& text);

}  // namespace orv::cli
