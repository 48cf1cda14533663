// Saves in place keep what they replace beside the image: a failed save
// brings the old image back, and a small change writes little.
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "isodoc/IsoBuilder.h"
#include "isodoc/EditOperations.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostFile.h"
#include "platform/UndoJournal.h"
#include "writer/ImageWriter.h"

#include <fstream>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orv::isodoc;
using namespace orv::test;
using orv::Result;
using orv::code;
namespace writer = orv::writer;
namespace platform = orv::platform;

namespace {

// Bytes this process has handed to write calls so far.
std::uint64_t bytesWritten() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// A volume with a 3 MB file and a small one, as ISO or as a finished BIN.
std::string makeImage(const TempDir& tmp, bool raw) {
    EXPECT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tmp.file("src")) + "; cd " + ShellQuote(tmp.file("src")) +
                         "; head -c 3000000 /dev/urandom > big.bin; echo small > small.txt;"
                         " head -c 40000 /dev/urandom > " + ShellQuote(tmp.file("new.bin"))),
              0);
    const std::string iso = tmp.file("img.iso");
    EXPECT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(iso) + " " + ShellQuote(tmp.file("src")) +
                         " 2>/dev/null"),
              0);
    if (!raw) return iso;
    const std::string bin = tmp.file("img.bin");
    EXPECT_EQ(RunCommand(std::string(ORVANTA_CLI) + " convert iso2bin " + ShellQuote(iso) + " " + ShellQuote(bin) +
                         " >/dev/null 2>&1"),
              0);
    return bin;
}

}  // namespace

TEST(SaveJournal, ASmallChangeWritesLittle) {
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "bin" : "iso");
        TempDir tmp;
        const std::string image = makeImage(tmp, raw);
        const std::uint64_t size = platform::HostFileSize(image);
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(image, false), 0u);
        ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("new.bin")}, {}).code, 0u);
        const std::uint64_t before = bytesWritten();
        ASSERT_EQ(writer::Save(doc, nullptr, nullptr), 0u);
        const std::uint64_t written = bytesWritten() - before;
        // The new file, the directories, path tables and descriptors, and
        // the old bytes of what they replace: far less than the image.
        EXPECT_LT(written, size / 8) << written << " bytes written for a " << size << "-byte image";
        EXPECT_FALSE(platform::HostFileExists(platform::UndoJournalPath(image)));
        VeltoISOControl again;
        ASSERT_EQ(again.Open(image, false), 0u);
        ASSERT_NE(again.root->FindChild("new.bin"), nullptr);
        EXPECT_EQ(again.root->FindChild("new.bin")->size, 40000u);
    }
}

TEST(SaveJournal, AFailedSaveBringsTheOldImageBack) {
    TempDir tmp;
    const std::string image = makeImage(tmp, false);
    const Bytes old = ReadFile(image);
    WriteFile(tmp.file("vanishing.bin"), Bytes(5000, 'v'));
    VeltoISOControl doc;
    ASSERT_EQ(doc.Open(image, false), 0u);
    // The big file's sectors are reused by the new data before the save
    // meets a local file that has gone.
    DeleteNodes(doc, {doc.root->FindChild("big.bin")});
    ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("new.bin"), tmp.file("vanishing.bin")}, {}).code, 0u);
    ASSERT_EQ(::unlink(tmp.file("vanishing.bin").c_str()), 0);
    EXPECT_NE(writer::Save(doc, nullptr, nullptr), 0u);
    EXPECT_TRUE(ReadFile(image) == old);
    EXPECT_FALSE(platform::HostFileExists(platform::UndoJournalPath(image)));
    // The edits stay in the window's document, which still reads the image.
    EXPECT_TRUE(doc.modified);
    ASSERT_NE(doc.root->FindChild("small.txt"), nullptr);
    Bytes small(doc.root->FindChild("small.txt")->size);
    EXPECT_EQ(static_cast<VeltoISONodeFile*>(doc.root->FindChild("small.txt"))->ReadData(small.data(), 0, small.size()),
              0u);
    EXPECT_EQ(std::string(small.begin(), small.end()), "small\n");
}

TEST(SaveJournal, NoJournalNoSave) {
    TempDir tmp;
    const std::string image = makeImage(tmp, false);
    const Bytes old = ReadFile(image);
    VeltoISOControl doc;
    ASSERT_EQ(doc.Open(image, false), 0u);
    ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("new.bin")}, {}).code, 0u);
    // A link where the journal goes (dangling, so opening sees no journal):
    // it cannot be created, and the save stops before writing anything.
    ASSERT_EQ(::symlink(tmp.file("nowhere").c_str(), platform::UndoJournalPath(image).c_str()), 0);
    EXPECT_EQ(writer::Save(doc, nullptr, nullptr), code(Result::CantWriteImage));
    EXPECT_TRUE(ReadFile(image) == old);
    EXPECT_TRUE(doc.modified);
}

TEST(SaveJournal, AnImageWhoseSaveCannotBeUndoneIsNotOpened) {
    TempDir tmp;
    const std::string bin = makeImage(tmp, true);
    const std::string cue = tmp.file("img.cue");  // written beside the BIN by the conversion
    // Something that is no journal stands where the journal goes.
    ASSERT_EQ(::mkdir(platform::UndoJournalPath(bin).c_str(), 0755), 0);
    for (const std::string& name : {bin, cue}) {
        SCOPED_TRACE(name);
        VeltoISOControl doc;
        EXPECT_EQ(doc.Open(name, false), code(Result::SaveNotUndone));
    }
    EXPECT_NE(orv::SaveNotUndoneText(bin).find("'" + bin + "'"), std::string::npos);
}

TEST(SaveJournal, AnImageSavedOverOneWithAJournalIsNotUndoneLater) {
    TempDir tmp;
    const std::string image = makeImage(tmp, false);
    // A save of the image killed after its first write: its journal stays.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto file = platform::OpenHostFile(image, "rb+");
        auto journal = file ? platform::UndoJournal::Begin(image, *file, nullptr) : nullptr;
        const Bytes junk(2048, 0xEE);
        if (journal) file->writeAt(16 * 2048, junk.data(), junk.size());
        _exit(journal ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(platform::HostFileExists(platform::UndoJournalPath(image)));

    // Another image saved under its name replaces it whole.
    VeltoISOControl other;
    ASSERT_EQ(other.New(), 0u);
    ASSERT_EQ(AddFiles(other, *other.root, {tmp.file("new.bin")}, {}).code, 0u);
    ASSERT_EQ(writer::SaveAs(other, image, nullptr, nullptr), 0u);
    const Bytes saved = ReadFile(image);
    VeltoISOControl doc;
    ASSERT_EQ(doc.Open(image, false), 0u);
    EXPECT_TRUE(ReadFile(image) == saved);
    EXPECT_NE(doc.root->FindChild("new.bin"), nullptr);
    EXPECT_EQ(doc.root->FindChild("big.bin"), nullptr);
}

TEST(SaveJournal, AFileMovedByAFailedSaveIsReadFromItsOldPlace) {
    TempDir tmp;
    // A file right after the terminator: a Joliet descriptor needs its sector.
    IsoBuilder b(24);
    b.Descriptor(16, 1, RecordSpec {std::string(1, '\0'), 20, 2048, 2, {}});
    b.Terminator(17);
    b.Directory(20, {RecordSpec {std::string(1, '\0'), 20, 2048, 2, {}},
                     RecordSpec {std::string(1, '\1'), 20, 2048, 2, {}}, RecordSpec {"A.TXT;1", 18, 2048, 0, {}}});
    const Bytes data(2048, 'a');
    b.Put(18 * 2048, data);
    const std::string image = tmp.file("img.iso");
    WriteFile(image, b.image());
    WriteFile(tmp.file("vanishing.bin"), Bytes(5000, 'v'));
    VeltoISOControl doc;
    ASSERT_EQ(doc.Open(image, false), 0u);
    doc.jolietForSaving = 1;
    ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("vanishing.bin")}, {}).code, 0u);
    ASSERT_EQ(::unlink(tmp.file("vanishing.bin").c_str()), 0);
    EXPECT_NE(writer::Save(doc, nullptr, nullptr), 0u);
    EXPECT_TRUE(ReadFile(image) == b.image());
    auto* a = static_cast<VeltoISONodeFile*>(doc.root->FindChild("A.TXT"));
    ASSERT_NE(a, nullptr);
    Bytes got(2048);
    EXPECT_EQ(a->ReadData(got.data(), 0, got.size()), 0u);
    EXPECT_TRUE(got == data);
    // The same save without the failure does move the file.
    VeltoISOControl fine;
    ASSERT_EQ(fine.Open(image, false), 0u);
    fine.jolietForSaving = 1;
    fine.SetModified(true);
    ASSERT_EQ(writer::Save(fine, nullptr, nullptr), 0u);
    EXPECT_NE(fine.root->FindChild("A.TXT")->extentLba, 18u);
}
