#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <set>

#include <sys/resource.h>

#include "common/Fixtures.h"
#include "isodoc/EditOperations.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "writer/ImageWriter.h"

using namespace orv::isodoc;
using namespace orv::test;
using orv::Result;
using orv::code;
namespace writer = orv::writer;

namespace {

// A local tree exercising names, sizes, nesting and an empty file.
void makeSource(const std::string& root) {
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(root) + "/Docs/Deep/Er " + ShellQuote(root) + "/Empty; cd " +
                         ShellQuote(root) + "; printf hello > Docs/readme.txt; head -c 300000 /dev/urandom > big.bin;"
                         " : > zero.dat; echo x > 'A long name with spaces, more than thirty-one characters.txt';"
                         " echo y > 'A long name with spaces, more than thirty-one chars.doc';"
                         " echo z > 'Grüße.txt'; echo w > Docs/Deep/Er/leaf"),
              0);
}

struct Flat {
    bool dir;
    std::uint64_t size;
    bool hidden;
    std::string date;
};

void flatten(const VeltoISONodeTree& d, const std::string& prefix, std::map<std::string, Flat>& out) {
    for (const auto& c : d.Children()) {
        std::string p = prefix + "/" + c->name;
        out[p] = {c->IsDirectory(), c->IsDirectory() ? 0 : c->size, c->IsHidden(), c->DateText()};
        if (c->IsDirectory()) flatten(static_cast<const VeltoISONodeTree&>(*c), p, out);
    }
}

Bytes content(VeltoISONodeObject* n) {
    Bytes b(n->size);
    EXPECT_EQ(static_cast<VeltoISONodeFile*>(n)->ReadData(b.data(), 0, n->size), 0u);
    return b;
}

}  // namespace

TEST(SaveAs, EmptyNewDocumentLayout) {
    TempDir tmp;
    for (bool joliet : {true, false}) {
        VeltoISOControl doc;
        ASSERT_EQ(doc.New(), 0u);
        doc.jolietForSaving = joliet;
        ASSERT_EQ(writer::SaveAs(doc, tmp.file("e.iso"), nullptr, nullptr), 0u);
        Bytes img = ReadFile(tmp.file("e.iso"));
        const std::size_t sectors = joliet ? 26 : 23;
        ASSERT_EQ(img.size(), sectors * 2048) << joliet;
        EXPECT_EQ(img[16 * 2048], 1);
        EXPECT_EQ(img[17 * 2048], joliet ? 2 : 255);
        EXPECT_EQ(img[18 * 2048], joliet ? 255 : 0);
        EXPECT_EQ(Bytes(img.begin() + 19 * 2048, img.begin() + 20 * 2048), Bytes(2048, 0));
        // The root record in the descriptor, and the root directory at 20.
        EXPECT_EQ(img[16 * 2048 + 156], 34);
        EXPECT_EQ(img[16 * 2048 + 156 + 2], 20);
        EXPECT_EQ(img[16 * 2048 + 156 + 33], 0);
        EXPECT_EQ(img[20 * 2048 + 34 + 33], 1) << "\"..\" of the root";
        EXPECT_EQ(img[16 * 2048 + 80], sectors);
        if (joliet) {
            EXPECT_EQ(img[17 * 2048 + 156 + 2], 21);
        }
    }
}

TEST(SaveAs, RoundTripKeepsTheTree) {
    TempDir tmp;
    makeSource(tmp.file("src"));
    struct Options { bool joliet, rockRidge; std::uint32_t level; };
    for (Options o : {Options {true, false, 0}, Options {true, true, 1}, Options {false, true, 2}, Options {false, false, 2}}) {
        SCOPED_TRACE(std::to_string(o.joliet) + std::to_string(o.rockRidge) + std::to_string(o.level));
        VeltoISOControl doc;
        ASSERT_EQ(doc.New(), 0u);
        ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("src")}, {}).code, 0u);
        auto* docs = static_cast<VeltoISONodeTree*>(static_cast<VeltoISONodeTree*>(doc.root->FindChild("src"))->FindChild("Docs"));
        SetHidden(doc, {docs->FindChild("readme.txt")}, true);
        doc.jolietForSaving = o.joliet;
        doc.saveSettings.rockRidge = o.rockRidge;
        doc.interchangeLevel = o.level;
        ASSERT_EQ(writer::SaveAs(doc, tmp.file("out.iso"), nullptr, nullptr), 0u);
        std::map<std::string, Flat> before;
        flatten(*doc.root, "", before);

        VeltoISOControl again;
        ASSERT_EQ(again.Open(tmp.file("out.iso"), false), 0u);
        std::map<std::string, Flat> after;
        flatten(*again.root, "", after);
        if (o.joliet || o.rockRidge) {
            ASSERT_EQ(after.size(), before.size());
            for (const auto& [path, f] : before) {
                auto it = after.find(path);
                ASSERT_NE(it, after.end()) << path;
                EXPECT_EQ(it->second.dir, f.dir) << path;
                EXPECT_EQ(it->second.size, f.size) << path;
                EXPECT_EQ(it->second.hidden, f.hidden) << path;
                EXPECT_EQ(it->second.date, f.date) << path;
            }
            auto* src = static_cast<VeltoISONodeTree*>(again.root->FindChild("src"));
            EXPECT_EQ(content(src->FindChild("big.bin")), ReadFile(tmp.file("src/big.bin")));
            EXPECT_EQ(src->FindChild("zero.dat")->extentLba, 0u);
        } else {
            // Level 2 primary names: upper case, nothing lost but the case.
            EXPECT_EQ(after.size(), before.size());
            EXPECT_NE(static_cast<VeltoISONodeTree*>(again.root->FindChild("SRC"))->FindChild("GRÜßE.TXT"), nullptr);
        }
    }
}

TEST(SaveAs, NamesThatCollideAreMadeUnique) {
    TempDir tmp;
    makeSource(tmp.file("src"));
    VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("src")}, {}).code, 0u);
    doc.jolietForSaving = false;
    doc.interchangeLevel = 1;  // 31 characters: the two long names agree that far
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("u.iso"), nullptr, nullptr), 0u);
    VeltoISOControl again;
    ASSERT_EQ(again.Open(tmp.file("u.iso"), false), 0u);
    auto* src = static_cast<VeltoISONodeTree*>(again.root->FindChild("SRC"));
    std::set<std::string> names;
    for (const auto& c : src->Children()) names.insert(c->name);
    EXPECT_EQ(names.size(), src->Children().size());
    EXPECT_EQ(src->Children().size(), 7u);
}

TEST(SaveAs, AllocateOnceStoresASharedFileOnce) {
    TempDir tmp;
    WriteFile(tmp.file("same.bin"), Bytes(10000, 7));
    VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    VeltoISONodeTree* sub = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&sub), 0u);
    ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("same.bin")}, {}).code, 0u);
    ASSERT_EQ(AddFiles(doc, *sub, {tmp.file("same.bin")}, {}).code, 0u);
    doc.saveSettings.allocateOnce = true;
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("o.iso"), nullptr, nullptr), 0u);
    VeltoISOControl again;
    ASSERT_EQ(again.Open(tmp.file("o.iso"), false), 0u);
    auto* a = again.root->FindChild("same.bin");
    auto* b = static_cast<VeltoISONodeTree*>(again.root->FindChild("New Folder"))->FindChild("same.bin");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->extentLba, b->extentLba);
    EXPECT_EQ(content(b), Bytes(10000, 7));
}

TEST(SaveAs, FailuresLeaveNoOutputAndKeepTheTarget) {
    TempDir tmp;
    WriteFile(tmp.file("gone.txt"), Bytes(100, 1));
    WriteFile(tmp.file("target.iso"), Bytes(5, 9));
    VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("gone.txt")}, {}).code, 0u);
    orv::platform::HostRemoveFile(tmp.file("gone.txt"));
    std::string failed;
    auto cb = [](writer::VeltoOuputControl* c, void* user, int codeValue, std::uintptr_t, std::uintptr_t) {
        if (codeValue == writer::kNotifyNodeError) *static_cast<std::string*>(user) = c->failedName;
        return 0;
    };
    EXPECT_EQ(writer::SaveAs(doc, tmp.file("target.iso"), cb, &failed), code(Result::CantLoadFile));
    EXPECT_EQ(failed, tmp.file("gone.txt"));
    EXPECT_EQ(ReadFile(tmp.file("target.iso")), Bytes(5, 9));
    std::vector<orv::platform::HostDirEntry> left;
    orv::platform::ListHostDirectory(tmp.path(), left);
    EXPECT_EQ(left.size(), 1u) << "no temporary file remains";
    EXPECT_EQ(writer::SaveAs(doc, "", nullptr, nullptr), code(Result::NoFileOpen));
    VeltoISOControl closed;
    EXPECT_EQ(writer::SaveAs(closed, tmp.file("x.iso"), nullptr, nullptr), code(Result::NoFileOpen));
}

TEST(SaveAs, AFullDiskFailsAndLeavesNothing) {
    // File data goes to the output inside the kernel where it can; a write
    // that runs out of room must still fail the save and remove the output.
    TempDir tmp;
    Bytes data(3 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 2048);
    WriteFile(tmp.file("big.bin"), data);
    VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("big.bin")}, {}).code, 0u);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 2 << 20;  // the output stops growing at 2 MiB
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::uint32_t rc = writer::SaveAs(doc, tmp.file("out.iso"), nullptr, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, code(Result::Failed));
    EXPECT_FALSE(orv::platform::HostFileExists(tmp.file("out.iso")));
    std::vector<orv::platform::HostDirEntry> left;
    orv::platform::ListHostDirectory(tmp.path(), left);
    EXPECT_EQ(left.size(), 1u) << "no temporary file remains";
    // With room, the same document saves and its bytes are the file's.
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("out.iso"), nullptr, nullptr), 0u);
    const Bytes image = ReadFile(tmp.file("out.iso"));
    EXPECT_NE(std::search(image.begin(), image.end(), data.begin(), data.end()), image.end());
}

TEST(SaveAs, OverTheOpenedSourceAndPlainCopy) {
    TempDir tmp;
    makeSource(tmp.file("src"));
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(tmp.file("a.iso")) + " " +
                         ShellQuote(tmp.file("src")) + " 2>/dev/null"), 0);
    Bytes original = ReadFile(tmp.file("a.iso"));
    VeltoISOControl doc;
    ASSERT_EQ(doc.Open(tmp.file("a.iso"), false), 0u);
    // Not modified and an .iso: a byte-for-byte copy.
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("copy.iso"), nullptr, nullptr), 0u);
    EXPECT_EQ(ReadFile(tmp.file("copy.iso")), original);
    // Modified, written over the file it reads from.
    VeltoISONodeTree* folder = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&folder), 0u);
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("a.iso"), nullptr, nullptr), 0u);
    VeltoISOControl again;
    ASSERT_EQ(again.Open(tmp.file("a.iso"), false), 0u);
    EXPECT_NE(again.root->FindChild("New Folder"), nullptr);
    auto* big = static_cast<VeltoISONodeTree*>(again.root->FindChild("src"));
    ASSERT_EQ(big, nullptr) << "xorriso put the tree's contents at the root";
    EXPECT_EQ(content(again.root->FindChild("big.bin")), ReadFile(tmp.file("src/big.bin")));
}

TEST(SaveAs, AnImageCutShortFailsWithThePathOfTheFileItLost) {
    TempDir tmp;
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tmp.file("src/sub")) + "; cd " + ShellQuote(tmp.file("src")) +
                         "; echo hi > a.txt; head -c 300000 /dev/urandom > sub/big.bin"),
              0);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(tmp.file("whole.iso")) + " " +
                         ShellQuote(tmp.file("src")) + " 2>/dev/null"),
              0);
    std::uint32_t bigLba = 0;
    {
        VeltoISOControl whole;
        ASSERT_EQ(whole.Open(tmp.file("whole.iso"), false), 0u);
        bigLba = static_cast<VeltoISONodeTree*>(whole.root->FindChild("sub"))->FindChild("big.bin")->extentLba;
    }
    // Cut in the middle of big.bin's data.
    Bytes image = ReadFile(tmp.file("whole.iso"));
    image.resize(std::size_t(bigLba) * 2048 + 100000);
    WriteFile(tmp.file("cut.iso"), image);
    auto cb = [](writer::VeltoOuputControl* c, void* user, int codeValue, std::uintptr_t, std::uintptr_t) {
        if (codeValue == writer::kNotifyNodeError) *static_cast<std::string*>(user) = c->failedName;
        return 0;
    };
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "Save" : "Save As");
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(tmp.file("cut.iso"), false), 0u);
        VeltoISONodeTree* folder = nullptr;
        ASSERT_EQ(doc.root->NewFolder(&folder), 0u);
        std::string failed;
        const std::uint32_t rc = inPlace ? writer::Save(doc, cb, &failed)
                                         : writer::SaveAs(doc, tmp.file("out.iso"), cb, &failed);
        EXPECT_EQ(rc, code(Result::ReadFailed));
        EXPECT_EQ(failed, "/sub/big.bin");
        EXPECT_FALSE(orv::platform::HostFileExists(tmp.file("out.iso")));
        EXPECT_EQ(ReadFile(tmp.file("cut.iso")), image) << "the opened image is left as it was";
        std::vector<orv::platform::HostDirEntry> left;
        orv::platform::ListHostDirectory(tmp.path(), left);
        EXPECT_EQ(left.size(), 3u) << "no temporary file remains";
    }
}
