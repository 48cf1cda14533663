#pragma once

// The user's edits of a data image's tree: adding local files and folders,
// new folders, renaming, deleting, moving and copying inside the image,
// hiding. The caller supplies the overwrite question and shows the
// messages; nothing here knows about windows.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "isodoc/VeltoISOControl.h"

namespace orv::isodoc {

enum class OverwriteAnswer { Yes, No, YesToAll, NoToAll, Cancel };

struct EditCallbacks {
    // The overwrite question (message 82) for an item name. Without one,
    // conflicts are answered No.
    std::function<OverwriteAnswer(const std::string& name)> askOverwrite;
    // Shows an error text with the caption "ERROR".
    std::function<void(const std::string& text)> showError;
};

struct EditResult {
    std::uint32_t code = 0;          // 0, or the result code that stopped the operation
    bool cancelled = false;          // Cancel was answered
    std::vector<VeltoISONodeObject*> added;  // the new nodes, in order
};

// Adds local files and folders in order; stops at the first failure.
EditResult AddFiles(VeltoISOControl& doc, VeltoISONodeTree& target, const std::vector<std::string>& paths,
                    const EditCallbacks& cb);
// Adds one local folder; an existing name is refused with message 6.
EditResult AddDirectory(VeltoISOControl& doc, VeltoISONodeTree& target, const std::string& folder,
                        const EditCallbacks& cb);
// "New Folder", "New Folder 1", ...; null on failure.
VeltoISONodeTree* CreateFolder(VeltoISOControl& doc, VeltoISONodeTree& target, const EditCallbacks& cb);
// Renames from the list: empty, invalid and taken names are refused.
bool RenameInList(VeltoISOControl& doc, VeltoISONodeObject& node, const std::string& newName,
                  const EditCallbacks& cb);
// Renames from the folder tree; renaming the root renames the volume.
bool RenameInTree(VeltoISOControl& doc, VeltoISONodeObject& node, const std::string& newName,
                  const EditCallbacks& cb);
// Deletes the nodes that are not system objects.
void DeleteNodes(VeltoISOControl& doc, const std::vector<VeltoISONodeObject*>& nodes);
// Deletes an entry the folder lost because it could not be read (see
// VeltoISOControl::UnreadEntries): the user lets it go, so saves may drop
// it. False when the folder holds no such entry.
bool DeleteUnreadEntry(VeltoISOControl& doc, VeltoISONodeTree& folder, const std::string& name);
// Copies (or moves) nodes of the image into a directory of the image.
EditResult MoveOrCopy(VeltoISOControl& doc, const std::vector<VeltoISONodeObject*>& sources,
                      VeltoISONodeTree& target, bool move, const EditCallbacks& cb);
// Sets (true) or clears (false) the hidden flag; nothing leaves it as it is.
// True when a flag changed.
bool SetHidden(VeltoISOControl& doc, const std::vector<VeltoISONodeObject*>& nodes, std::optional<bool> hidden);

// The texts shown for the edits.
std::string AlreadyExistsText(const std::string& name);
std::string OverwriteQuestionText(const std::string& name);

}  // namespace orv::isodoc
