// Any bytes opened as an image and saved: as a new image and, on some
// inputs, in place over a copy. A save may fail; one that succeeds must
// open again, with as many nodes as the document held.
#include <cstdlib>

#include "FuzzInput.h"
#include "FuzzTree.h"
#include "platform/HostFile.h"
#include "writer/ImageWriter.h"

namespace {

using orv::isodoc::VeltoISOControl;

void reopen(const std::string& path, std::size_t nodes) {
    VeltoISOControl again;
    if (again.Open(path, false) != 0) std::abort();  // what was written must read back
    if (TreePaths(*again.root).size() != nodes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t options = size ? data[size - 1] : 0;
    const std::string saved = orv::platform::JoinHostPath(FuzzFolder(), "saved.iso");
    {
        VeltoISOControl doc;
        if (doc.Open(FuzzInputFile(data, size, ".iso"), false) != 0) return 0;
        if (options & 1) doc.saveSettings.rockRidge = !doc.saveSettings.rockRidge;
        if (options & 2) doc.jolietForSaving = !doc.jolietForSaving;
        const std::size_t nodes = TreePaths(*doc.root).size();
        if (orv::writer::SaveAs(doc, saved, nullptr, nullptr) == 0) reopen(saved, nodes);
        orv::platform::HostRemoveFile(saved);
    }
    if (options & 4) {
        // Save in place rewrites the image it was opened from: a copy of its own.
        const std::string copy = FuzzInputFile(data, size, "-inplace.iso");
        VeltoISOControl doc;
        if (doc.Open(copy, false) != 0) return 0;
        const std::size_t nodes = TreePaths(*doc.root).size();
        const bool ok = orv::writer::Save(doc, nullptr, nullptr) == 0;
        doc.Close();
        if (ok) reopen(copy, nodes);
    }
    return 0;
}
