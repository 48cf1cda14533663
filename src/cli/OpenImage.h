#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/Args.h"
#include "isodoc/VeltoISOControl.h"

namespace orv::cli {

// Reads --session; false with a message when it is not a number.
bool ParseSessionOption(const Args& args, std::optional<std::uint32_t>& session, std::string& error);

// Opens an image into a document as the program does: by extension first,
// then through the generic container (or only the generic one with
// --generic), choosing the session given with --session.
std::uint32_t OpenImageDocument(isodoc::VeltoISOControl& doc, const std::string& image, bool generic,
                                std::optional<std::uint32_t> session);

// Finds a node by a "/"-separated path inside the image ("" or "/" is the
// root). Each part matches a name exactly, or else the one name that equals
// it without regard to case.
isodoc::VeltoISONodeObject* FindNodeByPath(isodoc::VeltoISOControl& doc, const std::string& path);

// Names on stderr what the image lost under `folder` ("/A", "" for the
// root) because it could not be read: the folder's own entries, or with
// `below` everything under it. The count of entries named.
std::size_t ReportUnreadEntries(const isodoc::VeltoISOControl& doc, const char* command, const std::string& folder,
                                bool below);

// For a command that ends once it has read the tree: the document is left
// for the system to reclaim at exit instead of being freed node by node,
// which for a large image takes as long as reading it.
void KeepUntilExit(std::unique_ptr<isodoc::VeltoISOControl> doc);

}  // namespace orv::cli
