// Putting a multi-boot menu into a data image: the items' disk images in
// "mboot", the script and the menu program in the root, the CD-ROM loader
// as the no-emulation boot image.
#include <cstdio>

#include "isodoc/EditOperations.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostFile.h"
#include "writer/VeltoMultiBootImage.h"

namespace orv::writer {

extern const std::uint8_t kMultiBootLoader[];
extern const std::size_t kMultiBootLoaderSize;
extern const std::uint8_t kMultiBootMenu[];
extern const std::size_t kMultiBootMenuSize;

BootProgram CdLoaderProgram() { return {kMultiBootLoader, kMultiBootLoaderSize}; }
BootProgram MenuProgram() { return {kMultiBootMenu, kMultiBootMenuSize}; }

namespace {

using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;

constexpr std::uint32_t kCantOpen = code(Result::CantOpenFile);
constexpr std::uint16_t kLoaderSegment = 0x7C0;
constexpr std::uint16_t kLoaderSectors = 4;  // of 512 bytes: the whole 2,048-byte loader

bool writeFile(const std::string& path, const void* bytes, std::size_t size) {
    auto f = platform::OpenHostFile(path, "wb");
    return f && f->write(bytes, size) == size && f->close();
}

// Deletes a child of that name, as the user's delete would (system objects stay).
void removeChild(isodoc::VeltoISOControl& doc, VeltoISONodeTree& folder, const std::string& name) {
    if (VeltoISONodeObject* old = folder.FindChild(name)) isodoc::DeleteNodes(doc, {old});
}

// The "mboot" folder, made when missing; the root when it cannot be made
// or the name is taken by a file.
VeltoISONodeTree& itemFolder(isodoc::VeltoISOControl& doc, const MultiBootApplyContext& ctx) {
    VeltoISONodeTree& root = *doc.root;
    if (VeltoISONodeObject* found = root.FindChild("mboot"))
        return found->IsDirectory() ? static_cast<VeltoISONodeTree&>(*found) : root;
    const std::string name = "mboot";
    VeltoISONodeTree* made = nullptr;
    if (root.NewFolder(&made, &name) != 0 || !made) return root;
    if (ctx.folderCreated) ctx.folderCreated(*made);
    return *made;
}

std::uint32_t addNamed(VeltoISONodeTree& folder, const std::string& localPath, const std::string& name) {
    VeltoISONodeObject* added = nullptr;
    if (std::uint32_t rc = folder.AddFromDiskPath(localPath, &added)) return rc;
    return added && added->name != name ? added->Rename(name) : 0;
}

void showResult(const MultiBootApplyContext& ctx, std::uint32_t rc) {
    if (ctx.showError) ctx.showError(ResultMessageText(rc));
}

}  // namespace

std::uint32_t PlaceItemImage(isodoc::VeltoISOControl& doc, const VeltoMultiBootImage& menu,
                             const _VELTO_BOOT_ITEM& item, int i, const MultiBootApplyContext& ctx) {
    if (item.bootKind != kBootImageFile) return 0;
    if (!doc.root) return code(Result::NoFileOpen);
    VeltoISONodeTree& folder = itemFolder(doc, ctx);
    const std::string name = std::to_string(i) + ".bin";
    removeChild(doc, folder, name);

    std::uint32_t rc = 0;
    if (item.dataIndex < 0 && item.fromLocalFile) {
        rc = addNamed(folder, item.imagePath, name);
        if (rc == code(Result::AlreadyExists)) {
            // The local file's own name is taken in the folder: add it
            // through a copy that already bears the item's name.
            std::vector<std::uint8_t> data;
            auto f = platform::OpenHostFile(item.imagePath, "rb");
            const std::uint64_t size = f ? f->length() : 0;
            rc = kCantOpen;
            if (f && size <= kMaxItemImageBytes) {
                data.resize(size);
                const std::string temp = ctx.tempFolder + "/" + name;
                if (f->readAt(0, data.data(), size) == size && writeFile(temp, data.data(), size))
                    rc = addNamed(folder, temp, name);
            } else if (f) {
                rc = code(Result::FileTooLarge);
            }
        }
    } else if (item.dataIndex < 0) {
        VeltoISONodeObject* added = nullptr;
        if (!item.sourceNode) rc = kCantOpen;
        else if ((rc = folder.AddCopyOf(*item.sourceNode, &added)) == 0 && added && added->name != name)
            rc = added->Rename(name);
    } else {
        std::vector<std::uint8_t> data;
        rc = menu.ReadItemData(item.dataIndex, data);
        if (rc == 0) {
            const std::string temp = ctx.tempFolder + "/" + name;
            rc = writeFile(temp, data.data(), data.size()) ? addNamed(folder, temp, name) : kCantOpen;
        }
    }
    if (rc) showResult(ctx, rc);
    return rc;
}

std::uint32_t ApplyToImage(isodoc::VeltoISOControl& doc, const VeltoMultiBootImage& menu,
                           const MultiBootApplyContext& ctx) {
    if (!doc.root) return code(Result::NoFileOpen);
    for (std::size_t i = 0; i < menu.items.size(); ++i)
        if (std::uint32_t rc = PlaceItemImage(doc, menu, *menu.items[i], static_cast<int>(i), ctx)) return rc;

    std::string script;
    std::size_t length = 0;
    menu.BuildMenuScript(script, length);
    const std::string scriptPath = ctx.tempFolder + "/mboot.mbt";
    // The file ends with the script's terminating zero byte.
    if (!writeFile(scriptPath, script.c_str(), length)) {
        // A fixed text: no numbered message carries it.
        if (ctx.showError) ctx.showError("Can't create file!");
        return code(Result::Failed);
    }
    VeltoISONodeTree& root = *doc.root;
    removeChild(doc, root, "mboot.mbt");
    root.AddFromDiskPath(scriptPath);

    const BootProgram program = MenuProgram();
    const std::string programPath = ctx.tempFolder + "/mboot.bin";
    writeFile(programPath, program.bytes, program.size);
    removeChild(doc, root, "mboot.bin");
    root.AddFromDiskPath(programPath);

    const BootProgram loader = CdLoaderProgram();
    const std::string loaderPath = ctx.tempFolder + "/loader.bin";
    writeFile(loaderPath, loader.bytes, loader.size);
    return doc.SetBootImage(loaderPath, isodoc::BootEmulation::None, kLoaderSegment, kLoaderSectors);
}

std::uint32_t ApplyMenuFile(isodoc::VeltoISOControl& doc, const std::string& path, const MultiBootApplyContext& ctx) {
    VeltoMultiBootImage menu;
    if (std::uint32_t rc = menu.LoadMenuFile(path)) {
        showResult(ctx, rc);
        return rc;
    }
    return ApplyToImage(doc, menu, ctx);
}

}  // namespace orv::writer
