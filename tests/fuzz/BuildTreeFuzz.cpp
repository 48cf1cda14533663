// A small folder tree made from the input under a private folder, added
// to a new image as "build" does, saved and opened again, then on some
// inputs added to the opened image as "--add" does and saved again: each
// image read back holds the document's names, and as many of them.
//
// Input: a flags byte (Rock Ridge, Joliet, level, add again), a byte for
// a chain of nested folders (up to 7 deep, or near or past the reader's
// limit), then names. A name ends
// at "/" (a folder, entered) or NUL (a file holding the name); an empty
// name before "/" goes up a level.
#include <cstdlib>

#include "FuzzInput.h"
#include "FuzzTree.h"
#include "isodoc/EditOperations.h"
#include "platform/HostFile.h"
#include "writer/ImageWriter.h"

namespace {

using orv::isodoc::VeltoISOControl;
using orv::platform::JoinHostPath;

constexpr std::size_t kMaxNodes = 48;
constexpr std::size_t kMaxName = 255;  // what a host folder takes
constexpr int kMaxDepth = orv::isodoc::VeltoISOControl::kMaxDirectoryDepth;

void makeTree(const std::string& top, const std::uint8_t* data, std::size_t size, int chain) {
    orv::platform::MakeHostDirectory(top);
    std::vector<std::string> folders {top};
    for (int i = 0; i < chain; ++i) {
        folders.push_back(JoinHostPath(folders.back(), "d"));
        orv::platform::MakeHostDirectory(folders.back());
    }
    std::string name;
    std::size_t nodes = 0;
    for (std::size_t i = 0; i < size && nodes < kMaxNodes; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c != '/' && c != '\0') {
            if (name.size() < kMaxName) name += c;
            continue;
        }
        const bool folder = c == '/';
        if (name.empty() && folder && folders.size() > 1) folders.pop_back();
        if (name.empty() || name == "." || name == "..") {
            name.clear();
            continue;
        }
        const std::string path = JoinHostPath(folders.back(), name);
        ++nodes;
        if (folder) {
            if (orv::platform::MakeHostDirectory(path)) folders.push_back(path);
        } else if (auto f = orv::platform::OpenHostFile(path, "wb")) {
            f->write(name.data(), name.size());
        }
        name.clear();
    }
}

// Deep chains take seconds to make and save, so two byte values ask for
// them: one ending a few levels short of what the reader takes (the names
// may pass it), one past it, where adding must refuse the tree.
constexpr std::uint8_t kNearLimit = 254, kPastLimit = 255;
int chainDepth(std::uint8_t b) { return b == kPastLimit ? kMaxDepth + 16 : b == kNearLimit ? kMaxDepth - 4 : b % 8; }

// Saves the document under the private folder and opens the result, which
// must hold the document's names (all of them where Rock Ridge keeps them
// as they are, else as many). False when the save failed.
bool saveAndReopen(VeltoISOControl& doc, const char* name, VeltoISOControl& again) {
    const std::string saved = JoinHostPath(FuzzFolder(), name);
    const std::vector<std::string> names = TreePaths(*doc.root);
    if (orv::writer::SaveAs(doc, saved, nullptr, nullptr) != 0) return false;
    if (again.Open(saved, false) != 0) std::abort();  // what was written must read back
    const std::vector<std::string> read = TreePaths(*again.root);
    if (read.size() != names.size() || (doc.saveSettings.rockRidge && read != names)) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string top = JoinHostPath(FuzzFolder(), "tree");
    orv::platform::RemoveHostTree(top);
    makeTree(top, data + 2, std::min<std::size_t>(size - 2, 4096), chainDepth(data[1]));

    VeltoISOControl doc;
    if (doc.New() != 0) std::abort();
    doc.saveSettings.rockRidge = !(data[0] & 1);
    doc.jolietForSaving = data[0] & 2 ? 0 : 1;
    doc.interchangeLevel = std::min(data[0] >> 2 & 3, 2);
    if (orv::isodoc::AddFiles(doc, *doc.root, {top}, {}).code != 0) return 0;
    VeltoISOControl built;
    if (!saveAndReopen(doc, "built.iso", built) || !(data[0] & 0x10) || data[1] >= kNearLimit) return 0;
    // "--add": the same tree once more into a new folder of the opened image.
    orv::isodoc::VeltoISONodeTree* folder = orv::isodoc::CreateFolder(built, *built.root, {});
    if (!folder || orv::isodoc::AddFiles(built, *folder, {top}, {}).code != 0) return 0;
    VeltoISOControl edited;
    saveAndReopen(built, "edited.iso", edited);
    return 0;
}
