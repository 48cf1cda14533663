// Any bytes opened as a FAT image, listed, extracted and edited in memory.
#include <string>

#include "FuzzInput.h"
#include "diskimage/VeltoFATControl.h"
#include "diskimage/VeltoFATObjects.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"

namespace {

void walk(orv::diskimage::VeltoDIObject& dir, int depth) {
    for (auto& c : dir.children) {
        (void)c->GetNodePath(true);
        if (c->IsDirectory() && depth < 8) walk(*c, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string out = orv::platform::MakeHostTempFolder("orvanta-fatfuzz-");
    std::string path = FuzzInputFile(data, size, ".img");
    orv::diskimage::VeltoFATControl doc;
    if (doc.Open(path) != orv::Result::Success) return 0;
    walk(*doc.root, 0);
    std::uint64_t used = 0, total = 0;
    doc.GetSpace(used, total);
    std::string target = orv::platform::JoinHostPath(out, "x");
    orv::platform::MakeHostDirectory(target);
    doc.root->Extract(target, true, nullptr, nullptr);
    orv::platform::RemoveHostTree(target);
    if (!doc.root->children.empty()) doc.root->children.front()->Delete();
    std::string name = "NEW";
    doc.root->Command(orv::diskimage::DICommand::NewFolder, &name, nullptr, nullptr);
    doc.Save(nullptr, nullptr);
    return 0;
}
