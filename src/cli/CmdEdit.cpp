/*
 * Implements the 'edit' command: runEdit splits the command line into boot options, operations
 * kept in command-line order, and the image, output and save switches. It opens the image into an
 * EditRun document and applies each operation found in the kOperations table. The first failure
 * stops the run, with the operation's error, before anything is written. Then finishVolumeTexts
 * brings the Joliet volume texts in line, boot options are applied, and the document is saved in
 * place or as a new image. The EditRun's error string carries each failure's reason back to
 * runEdit.
 */
#include <cstdio>
#include <functional>

#include "cli/Args.h"
#include "cli/BootOptions.h"
#include "cli/Command.h"
#include "cli/OpenImage.h"
#include "cli/SaveSupport.h"
#include "containers/VeltoISOFile.h"
#include "isodoc/EditOperations.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VolumeTextsEdit.h"
#include "platform/HostDir.h"
#include "writer/ImageWriter.h"

namespace orv::cli {
namespace {

using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;

// The state every operation works on: the opened document, the name-conflict callbacks, and the
// error text a failing operation leaves for runEdit to print.
struct EditRun {
    isodoc::VeltoISOControl doc;
    isodoc::EditCallbacks cb;
    std::string error;
    // Volume texts: plain keys set the primary block; the Joliet block
    // follows them unless --joliet-follows-iso off.
    std::optional<bool> jolietFollows;
    // Fields set through a plain or primary_ NAME, in order and possibly repeated. When
    // --joliet-follows-iso is absent, finishVolumeTexts copies these to Joliet.
    std::vector<isodoc::VolumeField> primaryFieldsSet;
};

// One operation with its arguments, applied in command-line order.
struct Operation {
    const char* option;
    // How many of the following command-line words the operation takes as its arguments.
    int arity;
    // Returns false to stop the run, setting run.error when it has a reason to report.
    bool (*apply)(EditRun& run, const std::vector<std::string>& a);
};

// Sets run.error when the path is not in the image, so callers only need to test for null.
VeltoISONodeObject* node(EditRun& run, const std::string& path) {
    VeltoISONodeObject* n = FindNodeByPath(run.doc, path);
    if (!n) run.error = "no such path in the image: " + path;
    return n;
}

VeltoISONodeTree* directory(EditRun& run, const std::string& path) {
    VeltoISONodeObject* n = node(run, path);
    // A null from node keeps its error, and a node that is not a directory gets its own message;
    // static_cast of a null stays null.
    if (n && !n->IsDirectory()) {
        run.error = "not a directory: " + path;
        return nullptr;
    }
    return static_cast<VeltoISONodeTree*>(n);
}

bool opAdd(EditRun& run, const std::vector<std::string>& a) {
    std::string local = a[0], where = "/";
    // The split is at the first '=': 'pics=/img' adds local 'pics' into /img, while a LOCAL
    // without '=' goes into the root.
    if (auto eq = a[0].find('='); eq != std::string::npos) {
        local = a[0].substr(0, eq);
        where = a[0].substr(eq + 1);
    }
    VeltoISONodeTree* dir = directory(run, where);
    // Only a result code of 0 counts as success.
    return dir && isodoc::AddFiles(run.doc, *dir, {local}, run.cb).code == 0;
}

bool opMkdir(EditRun& run, const std::vector<std::string>& a) {
    std::string path = a[0];
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    std::string parentPath = slash == std::string::npos ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    VeltoISONodeTree* parent = directory(run, parentPath.empty() ? "/" : parentPath);
    if (!parent) return false;
    if (name.empty() || name == "/") {
        run.error = MessageText(msg::kNameEmpty, "Name can not be empty!");
        return false;
    }
    // An existing child of that name is refused before NewFolder is called.
    if (parent->ChildExists(name)) {
        run.error = isodoc::AlreadyExistsText(name);
        return false;
    }
    std::uint32_t rc = parent->NewFolder(nullptr, &name);
    // A nonzero code from NewFolder becomes text in run.error.
    if (rc) run.error = ErrorText(rc);
    return rc == 0;
}

bool opRemove(EditRun& run, const std::vector<std::string>& a) {
    // An entry the image lost (it could not be read) may be let go by name.
    std::string path = a[0];
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A path that is not found is first tried as an unread entry of its parent: '/docs/old' looks
    // for 'old' in '/docs', and an entry right under the root uses '/' as parent.
    if (!FindNodeByPath(run.doc, path)) {
        const auto slash = path.rfind('/');
        const std::string parentPath = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
        auto* parent = FindNodeByPath(run.doc, parentPath);
        if (parent && parent->IsDirectory() &&
            isodoc::DeleteUnreadEntry(run.doc, static_cast<VeltoISONodeTree&>(*parent),
                                      slash == std::string::npos ? path : path.substr(slash + 1)))
            return true;
    }
    // Otherwise node looks up the path as given and sets 'no such path' when it is still missing.
    // The root, having no parent, is never deleted.
    VeltoISONodeObject* n = node(run, a[0]);
    if (n && !n->parent) run.error = "the root cannot be removed";
    if (!n || !n->parent) return false;
    isodoc::DeleteNodes(run.doc, {n});
    return true;
}

bool opRename(EditRun& run, const std::vector<std::string>& a) {
    VeltoISONodeObject* n = node(run, a[0]);
    // RenameInList gets the callbacks, so a clash with an existing name follows --overwrite.
    return n && isodoc::RenameInList(run.doc, *n, a[1], run.cb);
}

bool moveOrCopy(EditRun& run, const std::vector<std::string>& a, bool move) {
    VeltoISONodeObject* n = node(run, a[0]);
    // The target folder is looked up only when the source exists, so run.error names the first
    // missing path.
    VeltoISONodeTree* dir = n ? directory(run, a[1]) : nullptr;
    return dir && isodoc::MoveOrCopy(run.doc, {n}, *dir, move, run.cb).code == 0;
}
bool opMove(EditRun& run, const std::vector<std::string>& a) { return moveOrCopy(run, a, true); }
bool opCopy(EditRun& run, const std::vector<std::string>& a) { return moveOrCopy(run, a, false); }

bool setHidden(EditRun& run, const std::vector<std::string>& a, bool hidden) {
    VeltoISONodeObject* n = node(run, a[0]);
    // Only a found node is changed; a missing one leaves node's error behind.
    if (n) isodoc::SetHidden(run.doc, {n}, hidden);
    return n != nullptr;
}
bool opHide(EditRun& run, const std::vector<std::string>& a) { return setHidden(run, a, true); }
bool opUnhide(EditRun& run, const std::vector<std::string>& a) { return setHidden(run, a, false); }

bool opLabel(EditRun& run, const std::vector<std::string>& a) {
    // The label goes into both the document field and the root node's name.
    run.doc.volumeLabel = a[0];
    run.doc.root->name = a[0];
    run.doc.SetModified(true);
    return true;
}

bool opJoliet(EditRun& run, const std::vector<std::string>& a) {
    auto on = ParseOnOff(a[0]);
    if (!on) {
        run.error = "--joliet takes on or off";
        return false;
    }
    // Changes only how the image will be written; nothing is written until runEdit saves.
    run.doc.jolietForSaving = *on;
    run.doc.SetModified(true);
    return true;
}

bool opRockRidge(EditRun& run, const std::vector<std::string>& a) {
    auto on = ParseOnOff(a[0]);
    if (!on) {
        run.error = "--rockridge takes on or off";
        return false;
    }
    run.doc.saveSettings.rockRidge = *on;
    run.doc.SetModified(true);
    return true;
}

bool opUdf(EditRun& run, const std::vector<std::string>& a) {
    auto on = ParseOnOff(a[0]);
    // Both parsers run on the text. A revision also switches UDF on, while 'on' keeps the current
    // udfRevision. With '2.01' UDF is on at that revision; with 'off' it is off.
    auto revision = ParseUdfRevision(a[0]);
    if (!on && !revision) {
        run.error = "--udf takes on, off, 1.02 or 2.01";
        return false;
    }
    run.doc.saveSettings.udf = revision || *on;
    if (revision) run.doc.saveSettings.udfRevision = *revision;
    run.doc.SetModified(true);
    return true;
}

bool opLevel(EditRun& run, const std::vector<std::string>& a) {
    auto level = ParseLevel(a[0]);
    if (!level) {
        run.error = "--level takes 0, 1 or 2";
        return false;
    }
    run.doc.interchangeLevel = *level;
    run.doc.SetModified(true);
    return true;
}

bool opVolumeField(EditRun& run, const std::vector<std::string>& a) {
    const auto eq = a[0].find('=');
    std::string key = a[0].substr(0, eq);
    // The 'joliet_' prefix (7 characters) or 'primary_' (8 characters) is stripped. Without '=',
    // the key is the whole argument and the check below refuses it. 'primary_volume=DATA' becomes
    // key 'volume' with text 'DATA'.
    const bool joliet = key.starts_with("joliet_");
    if (joliet) key.erase(0, 7);
    else if (key.starts_with("primary_")) key.erase(0, 8);
    const auto field = isodoc::VolumeFieldByKey(key);
    if (eq == std::string::npos || !field) {
        run.error = "--volume-field takes NAME=TEXT with NAME one of system, volume, volume_set, publisher, "
                    "preparer, application, copyright, abstract, bibliographic";
        return false;
    }
    const std::string text = a[0].substr(eq + 1);
    // A joliet_ key sets only the Joliet text and is not recorded. The volume field goes through
    // SetVolumeLabel and other fields through the primary texts, and both kinds are recorded for
    // finishVolumeTexts.
    if (joliet) {
        isodoc::SetVolumeFieldText(run.doc.jolietTexts, *field, text, true);
    } else if (*field == isodoc::VolumeField::Volume) {
        isodoc::SetVolumeLabel(run.doc, text);
        run.primaryFieldsSet.push_back(*field);
    } else {
        isodoc::SetVolumeFieldText(run.doc.primaryTexts, *field, text, false);
        run.primaryFieldsSet.push_back(*field);
    }
    run.doc.SetModified(true);
    return true;
}

bool opJolietFollows(EditRun& run, const std::vector<std::string>& a) {
    // An unparsable value leaves jolietFollows empty, which finishVolumeTexts would read as
    // absent, but the run stops on this failure anyway.
    run.jolietFollows = ParseOnOff(a[0]);
    if (!run.jolietFollows) run.error = "--joliet-follows-iso takes on or off";
    return run.jolietFollows.has_value();
}

// After every operation: "on" gives the Joliet block all nine primary
// texts; without the option only the fields given by plain NAME follow.
void finishVolumeTexts(EditRun& run) {
    // Runs once after every operation, so a field set several times follows with its last primary
    // text. 'off' takes neither branch and leaves the Joliet texts as the operations set them.
    if (run.jolietFollows == std::optional<bool>(true)) {
        isodoc::CopyPrimaryToJoliet(run.doc.primaryTexts, run.doc.jolietTexts);
        run.doc.SetModified(true);
    } else if (!run.jolietFollows) {
        for (isodoc::VolumeField f : run.primaryFieldsSet)
            isodoc::SetVolumeFieldText(run.doc.jolietTexts, f,
                                       isodoc::VolumeFieldText(run.doc.primaryTexts, f, false), true);
    }
}

}  // namespace
// Puts a multi-boot menu file into the document (CmdMultiBoot.cpp).
bool ApplyMultiBootMenu(isodoc::VeltoISOControl& doc, const std::string& file, std::string& error);
namespace {

// run.error receives the menu loader's message, which runEdit prints on failure.
bool opMultiBoot(EditRun& run, const std::vector<std::string>& a) { return ApplyMultiBootMenu(run.doc, a[0], run.error); }

// Options are matched exactly, and arity tells runEdit how many words follow each one.
const Operation kOperations[] = {
    {"--add", 1, opAdd},       {"--mkdir", 1, opMkdir},   {"--rm", 1, opRemove},
    {"--rename", 2, opRename}, {"--move", 2, opMove},     {"--copy", 2, opCopy},
    {"--hide", 1, opHide},     {"--unhide", 1, opUnhide}, {"--label", 1, opLabel},
    {"--joliet", 1, opJoliet}, {"--rockridge", 1, opRockRidge}, {"--level", 1, opLevel},
    {"--udf", 1, opUdf},
    {"--volume-field", 1, opVolumeField}, {"--joliet-follows-iso", 1, opJolietFollows},
    {"--multiboot", 1, opMultiBoot},
};

}  // namespace

static int runEdit(const std::vector<std::string>& argv) {
    std::string image, output, sessionText;
    bool inPlace = false, overwrite = false, generic = false;
    std::vector<std::pair<const Operation*, std::vector<std::string>>> ops;
    BootOptions boot;
    // Boot options are offered first; TakeBootOption may advance i over the words it takes.
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        std::string bootError;
        bool bootTaken = false;
        if (!TakeBootOption(argv, i, boot, bootError, bootTaken)) return UsageError("edit", bootError);
        if (bootTaken) continue;
        const Operation* op = nullptr;
        for (const auto& o : kOperations)
            if (a == o.option) op = &o;
        if (op) {
            // With '--rename /a' as the last two words, i + 2 reaches argv.size() and the missing
            // argument is reported.
            if (i + op->arity >= argv.size())
                return UsageError("edit", a + " needs " + std::to_string(op->arity) + " argument(s)");
            ops.push_back({op, std::vector<std::string>(argv.begin() + i + 1, argv.begin() + i + 1 + op->arity)});
            i += op->arity;
        } else if (a == "-o" && i + 1 < argv.size()) {
            output = argv[++i];
        } else if (a == "--session" && i + 1 < argv.size()) {
            sessionText = argv[++i];
        } else if (a == "--in-place") {
            inPlace = true;
        } else if (a == "--overwrite") {
            overwrite = true;
        } else if (a == "--generic") {
            generic = true;
        } else if (!a.empty() && a[0] != '-' && image.empty()) {
            image = a;
        } else {
            return UsageError("edit", "unexpected argument " + a);
        }
    }
    if (image.empty()) return UsageError("edit", "expected IMAGE");
    // Refuses both -o and --in-place together, as well as neither.
    if (inPlace == !output.empty()) return UsageError("edit", "give exactly one of -o OUT and --in-place");
    std::optional<std::uint32_t> session;
    if (!sessionText.empty()) {
        auto n = ParseUnsigned(sessionText);
        if (!n || *n == 0 || *n > 99) return UsageError("edit", "--session takes a session number from 1 to 99");
        session = static_cast<std::uint32_t>(*n);
    }

    EditRun run;
    run.cb = CommandLineEditCallbacks(overwrite);
    // A failed open is reported against the image path before any operation runs.
    if (std::uint32_t rc = OpenImageDocument(run.doc, image, generic, session)) return ReportFileResult(rc, image);
    for (const auto& [op, args] : ops) {
        // The first failing operation ends the run before finishVolumeTexts and saving, so the
        // image on disk stays as it was.
        if (!op->apply(run, args)) {
            if (!run.error.empty()) std::fprintf(stderr, "orvanta-cli edit: %s\n", run.error.c_str());
            std::fprintf(stderr, "orvanta-cli edit: %s failed; nothing was saved\n", op->option);
            return kExitEngine;
        }
    }
    finishVolumeTexts(run);
    std::string bootError;
    // Boot options are applied after the operations. A nonempty bootError marks a usage problem;
    // otherwise the failure code is reported.
    if (std::uint32_t rc = ApplyBootOptions(run.doc, boot, bootError)) {
        if (!bootError.empty()) return UsageError("edit", bootError);
        std::fprintf(stderr, "orvanta-cli edit: the boot image failed; nothing was saved\n");
        return ReportResult(rc);
    }
    // An image with a UDF tree is written whole and put in place of the old one.
    const bool whole = inPlace && !writer::CanSaveInPlace(run.doc) && run.doc.container &&
                       dynamic_cast<containers::VeltoISOFile*>(run.doc.container.get()) &&
                       (run.doc.imageHasUdf || run.doc.saveSettings.udf);
    // whole needs --in-place, a document the writer cannot save in place, a VeltoISOFile
    // container, and UDF either in the image or requested. Then SaveAs writes to the image's own
    // path. Any other --in-place run uses Save, and -o always uses SaveAs to OUT.
    std::uint32_t rc = inPlace && !whole ? writer::Save(run.doc, SaveProgress, nullptr)
                                         : writer::SaveAs(run.doc, inPlace ? image : output, SaveProgress, nullptr);
    // Errors are reported against the path that was written.
    return rc ? ReportOutputResult(rc, inPlace ? image : output) : kExitOk;
}

// The command table entry for 'edit'; the boot part of the help text comes from
// ORVANTA_BOOT_OPTIONS_HELP.
const Command kEditCommand = {
    "edit", "change the files inside an image and save it",
    "Usage: orvanta-cli edit IMAGE OP... (-o OUT | --in-place) [--overwrite]\n"
    "                        [--generic] [--session N]\n"
    "\n"
    "Opens IMAGE, applies the operations in the order given, then saves to OUT\n"
    "(a new image) or rewrites IMAGE in place. A failing operation ends the run\n"
    "without saving. Paths inside the image are \"/\"-separated. An image that\n"
    "lost folders or entries because they could not be read is not saved until\n"
    "they are deleted (--rm names them, or a folder holding them), so nothing\n"
    "is dropped unnoticed.\n"
    "\n"
    "  --add LOCAL[=/DIR]      add a local file or folder (to /DIR, default the root)\n"
    "  --mkdir /PATH           make a folder\n"
    "  --rm /PATH              delete a file or folder\n"
    "  --rename /PATH NAME     rename\n"
    "  --move /PATH /DIR       move into a folder of the image\n"
    "  --copy /PATH /DIR       copy into a folder of the image\n"
    "  --hide /PATH, --unhide /PATH   set or clear the hidden flag\n"
    "  --label TEXT            volume label\n"
    "  --joliet on|off, --rockridge on|off, --level 0|1|2   how the image is written\n"
    "  --multiboot FILE.mbi    apply a multi-boot menu file (menu, boot programs, boot image)\n"
    "  --udf on|off|1.02|2.01  a UDF tree over the same files (on keeps the revision:\n"
    "                          the image's own, else 1.02); --in-place then writes\n"
    "                          the whole image anew and puts it in place of the old one\n"
    "  --volume-field NAME=TEXT  a volume text: NAME is system, volume, volume_set,\n"
    "                          publisher, preparer, application, copyright, abstract or\n"
    "                          bibliographic (the Joliet text follows); joliet_NAME sets\n"
    "                          only the Joliet text\n"
    "  --joliet-follows-iso on|off  on: every Joliet text becomes the ISO 9660 text;\n"
    "                          off: NAME sets only the ISO 9660 text\n"
    "  --overwrite             a name conflict replaces the existing item (default: keep it)\n"
    "\n"
    "El Torito boot:\n"
    ORVANTA_BOOT_OPTIONS_HELP
    "  --boot-clear             make the image not bootable\n",
    runEdit};

}  // namespace orv::cli
