#pragma once

// Multi-boot menus: the menu model, its ".mbi" file, the boot script the
// menu program runs, and putting a menu into a data image.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::isodoc {
class VeltoISOControl;
class VeltoISONodeFile;
class VeltoISONodeTree;
}  // namespace orv::isodoc

namespace orv::writer {

// What an item boots.
inline constexpr std::uint32_t kBootImageFile = 0;
inline constexpr std::uint32_t kBootDrive = 1;
inline constexpr std::uint32_t kBootReboot = 3;

// Results of the menu file that have no constant of their own elsewhere.
inline constexpr std::uint32_t kMenuFileInvalid = 34;  // short header, bad signature or version, cut list
inline constexpr std::uint32_t kNoItemData = 35;       // data index not below the data table's count

// The largest disk image an item may carry: each is held whole in memory
// while it is copied.
inline constexpr std::uint64_t kMaxItemImageBytes = 20971520;
// Texts of an item keep at most this many bytes.
inline constexpr std::size_t kMaxItemText = 1023;

inline constexpr char kMenuSignature[] = "Orvanta Mulit-Boot Image";
inline constexpr std::uint32_t kMenuVersion = 0x0004015F;
inline constexpr std::size_t kMenuHeaderSize = 60;

struct _VELTO_BOOT_ITEM {
    std::uint32_t bootKind = kBootImageFile;
    // A virtual-key code in the low byte, plus 2000h for Shift and 8000h for Alt.
    std::uint16_t hotKey = 0;
    std::string description;
    // A local file (fromLocalFile 1) or the path of sourceNode in the image.
    std::string imagePath;
    std::uint8_t fromLocalFile = 0;
    // Entry of the loaded menu file's data table; -1 when there is none.
    std::int32_t dataIndex = -1;
    // BIOS drive: 0 A:, 1 B:, 80h to 83h the hard disks.
    std::uint8_t drive = 0;
    // The boot image taken from the current document (not owned).
    isodoc::VeltoISONodeFile* sourceNode = nullptr;
};

class VeltoMultiBootImage {
public:
    // Empties the menu: no lines, no items, no file; waiting 20 seconds.
    void ResetMenu();
    // ResetMenu and the three default Information lines.
    void NewMenu();
    // Reads a menu file: 0, 9 (cannot open), 34 (damaged). A failure leaves
    // what was read before it, with menuFileName empty.
    std::uint32_t LoadMenuFile(const std::string& path);
    // Writes the menu to a file: 0, 21 (cannot create), 9, 14, 34, 35. A
    // failure leaves no file; an existing file is replaced only on success.
    std::uint32_t SaveMenuFile(const std::string& path) const;
    // Data entry `index` of menuFileName: 0, 9, 34, 35.
    std::uint32_t ReadItemData(std::int32_t index, std::vector<std::uint8_t>& out) const;
    // The boot script; outLength counts the text and one terminating zero
    // byte, which `outText` does not hold. Always 0.
    std::uint32_t BuildMenuScript(std::string& outText, std::size_t& outLength) const;
    std::uint32_t BuildMenuPreview(std::string& outText, std::size_t& outLength) const;
    // The key tag of a key value; false when it has none.
    static bool KeyName(std::uint16_t hotKey, std::string& outName);
    // The key value a tag stands for (the first one KeyName gives it for); 0 when none.
    static std::uint16_t KeyFromName(const std::string& tag);

    // Position of the default item in `items`, or -1.
    int DefaultIndex() const;
    // Destroys an item; the menu has no default item afterwards when it was that one.
    void DeleteItem(std::size_t index);
    // Swaps an item with the one before (delta -1) or after (+1) it; false
    // at the first / last position. The default stays with its item.
    bool MoveItem(std::size_t index, int delta);

    std::string menuFileName;
    bool helpEnabled = false;
    std::vector<std::string> infoLines;
    std::vector<std::string> helpLines;
    std::vector<std::unique_ptr<_VELTO_BOOT_ITEM>> items;
    _VELTO_BOOT_ITEM* defaultItem = nullptr;
    bool waitForKey = true;
    std::uint32_t timeoutSeconds = 20;
    // Setting: the maker's address at the end of the default title line;
    // empty leaves the line blank there. Kept by ResetMenu.
    std::string titleAddress;
};

// The command shown for an item in the editor's list.
std::string ItemCommandText(const _VELTO_BOOT_ITEM& item);

// What applying needs besides the document and the menu.
struct MultiBootApplyContext {
    // The program's temporary folder, where the script, the two programs
    // and stored item images are written before the document takes them.
    std::string tempFolder;
    // Shows an error text with the caption "ERROR".
    std::function<void(const std::string& text)> showError;
    // Told when the "mboot" folder was created, so views can show it.
    std::function<void(isodoc::VeltoISONodeTree& folder)> folderCreated;
};

// Places every item's disk image, then the script, the menu program and the
// CD-ROM loader (as the no-emulation boot image). 0, or the first failing
// result (its message already shown); after a failing item nothing more is
// written.
std::uint32_t ApplyToImage(isodoc::VeltoISOControl& doc, const VeltoMultiBootImage& menu,
                           const MultiBootApplyContext& ctx);
// Loads a multi-boot image file and applies it, as the Bootable Option
// window does: a file that cannot be loaded shows its result's text and
// gives its code.
std::uint32_t ApplyMenuFile(isodoc::VeltoISOControl& doc, const std::string& path, const MultiBootApplyContext& ctx);
// Places one item's disk image as "mboot/<i>.bin"; nothing for other items.
std::uint32_t PlaceItemImage(isodoc::VeltoISOControl& doc, const VeltoMultiBootImage& menu,
                             const _VELTO_BOOT_ITEM& item, int i, const MultiBootApplyContext& ctx);

// The two boot programs as the build made them.
struct BootProgram {
    const std::uint8_t* bytes;
    std::size_t size;
};
BootProgram CdLoaderProgram();  // 2,048 bytes, loaded at 07C0:0000 from the disc
BootProgram MenuProgram();      // MBOOT.BIN

}  // namespace orv::writer
