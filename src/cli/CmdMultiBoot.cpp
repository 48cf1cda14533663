#include <cstdio>
#include <optional>

#include "cli/Args.h"
#include "cli/Command.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"
#include "writer/VeltoMultiBootImage.h"

namespace orv::cli {

namespace {

using writer::_VELTO_BOOT_ITEM;
using writer::VeltoMultiBootImage;

// Why a menu file was refused, in words a script's user can act on.
int reportMenuResult(std::uint32_t rc, const std::string& path) {
    if (rc == 0) return kExitOk;
    if (rc == writer::kMenuFileInvalid) {
        std::fprintf(stderr, "orvanta-cli: %s: not a multi-boot image file, or a damaged one\n", path.c_str());
        return kExitEngine;
    }
    if (rc == writer::kNoItemData) {
        std::fprintf(stderr, "orvanta-cli: %s: an item's disk image is missing from the file\n", path.c_str());
        return kExitEngine;
    }
    if (rc == code(Result::FileTooLarge)) {
        std::fprintf(stderr, "orvanta-cli: %s: a disk image is larger than 20 MiB (20,971,520 bytes)\n",
                     path.c_str());
        return kExitEngine;
    }
    return ReportFileResult(rc, path);
}

std::optional<std::uint8_t> parseDrive(const std::string& text) {
    if (text == "a" || text == "A") return 0;
    if (text == "b" || text == "B") return 1;
    for (int d = 0x80; d <= 0x83; ++d)
        if (text == std::to_string(d - 0x80 + 80)) return static_cast<std::uint8_t>(d);
    return std::nullopt;
}

bool takeKey(const std::string& tag, _VELTO_BOOT_ITEM& item, std::string& error) {
    item.hotKey = VeltoMultiBootImage::KeyFromName(tag);
    if (item.hotKey == 0) error = "unknown key " + tag + " (a-z, 0-9, f1-f12, sf1-sf12, af1-af12, esc, spc, pgup, ...)";
    return item.hotKey != 0;
}

bool takeDescription(const std::string& text, _VELTO_BOOT_ITEM& item, std::string& error) {
    if (text.empty()) error = "an item's description cannot be empty";
    else if (text.size() > writer::kMaxItemText) error = "an item's description is longer than 1,023 bytes";
    else item.description = text;
    return error.empty();
}

int runCreate(const std::vector<std::string>& a) {
    VeltoMultiBootImage menu;
    menu.NewMenu();
    std::string out, error;
    std::vector<std::string> info, help;
    bool infoGiven = false, noWait = false;
    std::optional<std::uint32_t> timeout, defaultItem;
    auto need = [&](std::size_t i, std::size_t n) {
        if (i + n >= a.size()) error = a[i] + " needs " + std::to_string(n) + " argument(s)";
        return error.empty();
    };
    for (std::size_t i = 0; i < a.size() && error.empty(); ++i) {
        const std::string& o = a[i];
        auto item = std::make_unique<_VELTO_BOOT_ITEM>();
        if (o == "--info" && need(i, 1)) {
            infoGiven = true;
            info.push_back(a[++i]);
        } else if (o == "--help-line" && need(i, 1)) {
            help.push_back(a[++i]);
        } else if (o == "--timeout" && need(i, 1)) {
            auto n = ParseUnsigned(a[++i]);
            if (!n || *n > 3600) error = "--timeout takes seconds from 0 to 3600";
            else timeout = static_cast<std::uint32_t>(*n);
        } else if (o == "--no-wait") {
            noWait = true;
        } else if (o == "--default" && need(i, 1)) {
            auto n = ParseUnsigned(a[++i]);
            if (!n || *n == 0 || *n > 0xFFFF) error = "--default takes an item number from 1";
            else defaultItem = static_cast<std::uint32_t>(*n);
        } else if (o == "--item-image" && need(i, 3)) {
            item->bootKind = writer::kBootImageFile;
            item->fromLocalFile = 1;
            item->imagePath = a[i + 2];
            if (takeKey(a[i + 1], *item, error) && takeDescription(a[i + 3], *item, error))
                menu.items.push_back(std::move(item));
            i += 3;
        } else if (o == "--item-drive" && need(i, 3)) {
            item->bootKind = writer::kBootDrive;
            auto drive = parseDrive(a[i + 2]);
            if (!drive) error = "a drive is one of a, b, 80, 81, 82, 83";
            else item->drive = *drive;
            if (error.empty() && takeKey(a[i + 1], *item, error) && takeDescription(a[i + 3], *item, error))
                menu.items.push_back(std::move(item));
            i += 3;
        } else if (o == "--item-reboot" && need(i, 2)) {
            item->bootKind = writer::kBootReboot;
            if (takeKey(a[i + 1], *item, error) && takeDescription(a[i + 2], *item, error))
                menu.items.push_back(std::move(item));
            i += 2;
        } else if (error.empty() && !o.empty() && o[0] != '-' && out.empty()) {
            out = o;
        } else if (error.empty()) {
            error = "unexpected argument " + o;
        }
    }
    if (!error.empty()) return UsageError("multiboot", error);
    if (out.empty()) return UsageError("multiboot", "create needs OUT.mbi");
    if (timeout && noWait) return UsageError("multiboot", "give at most one of --timeout and --no-wait");
    if (defaultItem && *defaultItem > menu.items.size())
        return UsageError("multiboot", "--default " + std::to_string(*defaultItem) + " is past the last item");
    if (infoGiven) menu.infoLines = info;
    menu.helpLines = help;
    menu.helpEnabled = !help.empty();
    menu.waitForKey = !noWait;
    if (timeout) menu.timeoutSeconds = *timeout;
    if (defaultItem) menu.defaultItem = menu.items[*defaultItem - 1].get();
    return reportMenuResult(menu.SaveMenuFile(out), out);
}

int runShow(const std::string& file) {
    VeltoMultiBootImage menu;
    if (std::uint32_t rc = menu.LoadMenuFile(file)) return reportMenuResult(rc, file);
    std::printf("Description\tKey\tCommand\n");
    for (const auto& item : menu.items) {
        std::string key;
        VeltoMultiBootImage::KeyName(item->hotKey, key);
        std::printf("%s%s\t%s\t%s\n", item.get() == menu.defaultItem ? "* " : "  ", item->description.c_str(),
                    key.c_str(), writer::ItemCommandText(*item).c_str());
    }
    std::printf("\nInformation:\n");
    for (const auto& l : menu.infoLines) std::printf("  %s\n", l.c_str());
    std::printf("Help: %s\n", menu.helpEnabled ? "enabled" : "off");
    for (const auto& l : menu.helpLines) std::printf("  %s\n", l.c_str());
    if (menu.waitForKey)
        std::printf("Wait for: %u seconds\n", menu.timeoutSeconds);
    else
        std::printf("Wait for: off\n");
    return kExitOk;
}

int runScript(const std::string& file) {
    VeltoMultiBootImage menu;
    if (std::uint32_t rc = menu.LoadMenuFile(file)) return reportMenuResult(rc, file);
    std::string text;
    std::size_t length = 0;
    menu.BuildMenuScript(text, length);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

// The folder the applied pieces are written to stays until the process
// ends: the document reads them when it is saved.
struct TempFolders {
    std::vector<std::string> paths;
    ~TempFolders() {
        for (const auto& p : paths) platform::RemoveHostTree(p);
    }
};

}  // namespace

bool ApplyMultiBootMenu(isodoc::VeltoISOControl& doc, const std::string& file, std::string& error) {
    static TempFolders folders;
    writer::MultiBootApplyContext ctx;
    ctx.tempFolder = platform::MakeHostTempFolder("orvanta-mboot-");
    if (ctx.tempFolder.empty()) {
        error = "no temporary folder for the menu's files";
        return false;
    }
    folders.paths.push_back(ctx.tempFolder);
    ctx.showError = [&](const std::string& text) { error = text; };
    const std::uint32_t rc = writer::ApplyMenuFile(doc, file, ctx);
    if (rc == writer::kMenuFileInvalid) error = "not a multi-boot image file, or a damaged one";
    else if (rc && error.empty()) error = ErrorText(rc);
    if (rc == writer::kMenuFileInvalid || rc == code(Result::CantOpenFile)) error = file + ": " + error;
    return rc == 0;
}

static int runMultiBoot(const std::vector<std::string>& a) {
    if (a.empty()) return UsageError("multiboot", "expected create, show or script");
    const std::vector<std::string> rest(a.begin() + 1, a.end());
    if (a[0] == "create") return runCreate(rest);
    if (a[0] == "show" || a[0] == "script") {
        if (rest.size() != 1) return UsageError("multiboot", a[0] + " takes one FILE.mbi");
        return a[0] == "show" ? runShow(rest[0]) : runScript(rest[0]);
    }
    return UsageError("multiboot", "unknown subcommand " + a[0]);
}

const Command kMultiBootCommand {
    "multiboot", "multi-boot menus: create, show, script",
    "Usage: orvanta-cli multiboot create OUT.mbi [--info LINE]... [--help-line LINE]...\n"
    "                 [--timeout SECONDS | --no-wait] [--default N] ITEM...\n"
    "       orvanta-cli multiboot show FILE.mbi\n"
    "       orvanta-cli multiboot script FILE.mbi\n"
    "\n"
    "create writes a multi-boot image file: a boot menu whose items boot a disk\n"
    "image stored in the file, a BIOS drive, or restart the computer. ITEMs, in\n"
    "menu order:\n"
    "  --item-image KEY FILE DESCRIPTION   boot a disk image file (at most 20 MiB):\n"
    "                         1.2/1.44/2.88 MB diskette images boot as drive A:,\n"
    "                         hard-disk images (an MBR) as the first hard disk,\n"
    "                         anything else as a no-emulation image\n"
    "  --item-drive KEY DRIVE DESCRIPTION  boot a BIOS drive: a, b, 80, 81, 82, 83\n"
    "  --item-reboot KEY DESCRIPTION       restart the computer\n"
    "KEY is the item's key: a-z, 0-9, f1-f12, sf1-sf12 (Shift), af1-af12 (Alt),\n"
    "esc, bs, tab, entr, spc, home, end, up, down, left, right, pgup, pgdn,\n"
    "- (Insert), . (Delete), \",\", \"=\", \"/\".\n"
    "  --info LINE       a line above the menu (repeatable; default: a title box)\n"
    "  --help-line LINE  a line of the help screen shown with F1 (repeatable)\n"
    "  --timeout SECONDS how long the menu waits before the default item (default 20)\n"
    "  --no-wait         wait for a key for ever\n"
    "  --default N       the item chosen when the time runs out (from 1)\n"
    "\n"
    "show prints the items (description, key, command) and the options;\n"
    "script prints the boot script the menu program runs.\n"
    "Apply a menu to an image with: orvanta-cli edit IMAGE --multiboot FILE.mbi\n",
    runMultiBoot};

}  // namespace orv::cli
