#pragma once

// The user's batch edits of a disk image's tree, as the disk-image page
// runs them: adding local paths with the overwrite question, deleting a
// selection, hiding, and extracting a list of nodes. Nothing here knows
// about windows; the caller asks the questions and shows the codes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "diskimage/VeltoDIControl.h"
#include "isodoc/EditOperations.h"

namespace orv::diskimage {

using isodoc::OverwriteAnswer;

// The overwrite question for an item name. Without one, conflicts are answered No.
using DIAskOverwrite = std::function<OverwriteAnswer(const std::string& name)>;

struct DIAddResult {
    Result code = Result::Success;      // the code that stopped the batch
    bool cancelled = false;             // Cancel was answered
    std::vector<VeltoDIObject*> added;  // the new nodes, in order
};

// Adds local files and folders into a directory in order. A name already
// there is asked about ("to all" answers hold for the rest of the batch);
// Yes deletes the old item first. The first failure ends the batch; what
// was added before it stays.
DIAddResult AddLocalPaths(VeltoDIObject& dir, const std::vector<std::string>& paths, const DIAskOverwrite& ask);

// Deletes every node that has a parent. A node below another node of the
// list goes with that node and is not touched on its own.
void DeleteNodes(const std::vector<VeltoDIObject*>& nodes);

// Sets (true) or clears (false) the hidden attribute of every node but the
// root; nothing leaves it as it is. Marks the document modified and answers
// true when an attribute changed.
bool SetHidden(VeltoDIControl& doc, const std::vector<VeltoDIObject*>& nodes, std::optional<bool> hidden);

// Extracts the nodes in order into `folder`, stopping at the first failure
// of the destination or when the document's cancel flag is set (the caller
// clears it before). Items that cannot be read are passed over and noted
// in the document's diagnostics; the first one's code is the answer.
Result ExtractNodes(VeltoDIControl& doc, const std::vector<VeltoDIObject*>& nodes, const std::string& folder,
                    bool overwrite, DIExtractCallback callback, void* arg);

}  // namespace orv::diskimage
