#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "common/Fixtures.h"
#include "isodoc/BootState.h"
#include "isodoc/EditOperations.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostFile.h"
#include "writer/ElTorito.h"
#include "writer/Floppy.h"
#include "writer/ImageWriter.h"

using namespace orv::isodoc;
using namespace orv::test;
using orv::Result;
using orv::code;
namespace writer = orv::writer;

namespace {


// A tree and a no-emulation boot file, made into an image by xorriso the
// way Linux boot discs are made.
std::string makeXorrisoBootImage(const TempDir& tmp) {
    EXPECT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tmp.file("src/isolinux")) + "; head -c 24576 /dev/urandom > " +
                         ShellQuote(tmp.file("src/isolinux/isolinux.bin")) + "; echo hi > " + ShellQuote(tmp.file("src/readme"))),
              0);
    const std::string img = tmp.file("linux.iso");
    EXPECT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -b isolinux/isolinux.bin -no-emul-boot -boot-load-size 4"
                         " -boot-info-table -o " + ShellQuote(img) + " " + ShellQuote(tmp.file("src")) + " 2>/dev/null"),
              0);
    return img;
}

Bytes bootImageOf(const std::string& image) {
    VeltoISOControl doc;
    EXPECT_EQ(doc.Open(image, false), 0u);
    TempDir t;
    EXPECT_EQ(doc.SaveBootImage(t.file("b")), 0u);
    return ReadFile(t.file("b"));
}

}  // namespace

TEST(BootOptions, DecisionsOfTheOptionWindow) {
    TempDir tmp;
    WriteFile(tmp.file("floppy.img"), Bytes(1474560, 0));
    WriteFile(tmp.file("two.img"), Bytes(2000000, 0));
    struct Case { const char* what; BootOptionInput in; int message; BootEmulation emulation; int segment; int count; };
    const Case cases[] = {
        {"1.44 MB by size", {tmp.file("floppy.img")}, 0, BootEmulation::Floppy144, 0, 1},
        {"other size", {tmp.file("two.img")}, 0, BootEmulation::None, 0, 3907},
        {"expert", {tmp.file("two.img"), true, 4, "7c0", "4"}, 0, BootEmulation::HardDisk, 0x7C0, 4},
        {"five hex digits", {tmp.file("two.img"), true, 0, "12345", "4"}, 51, {}, 0, 0},
        {"empty segment", {tmp.file("two.img"), true, 0, "", "4"}, 51, {}, 0, 0},
        {"not hex", {tmp.file("two.img"), true, 0, "7G0", "4"}, 51, {}, 0, 0},
        {"count 0", {tmp.file("two.img"), true, 0, "0", "0"}, 52, {}, 0, 0},
        {"count 129", {tmp.file("two.img"), true, 0, "0", "129"}, 52, {}, 0, 0},
        {"missing file", {tmp.file("nope")}, 53, {}, 0, 0},
    };
    for (const auto& c : cases) {
        BootOptionDecision d = DecideBootOptions(c.in);
        EXPECT_EQ(d.message, c.message) << c.what;
        if (c.message) continue;
        EXPECT_EQ(d.emulation, c.emulation) << c.what;
        EXPECT_EQ(d.loadSegment, c.segment) << c.what;
        EXPECT_EQ(d.sectorCount, c.count) << c.what;
    }
}

TEST(ElTorito, ValidationEntryAndInfoTable) {
    std::uint8_t catalog[2048] = {};
    writer::WriteValidationEntry(catalog);
    std::uint16_t sum = 0;
    for (int i = 0; i < 32; i += 2) sum = static_cast<std::uint16_t>(sum + (catalog[i] | catalog[i + 1] << 8));
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(catalog + 4)), "Orvanta Boot Record");
    EXPECT_EQ(catalog[30], 0x55);
    EXPECT_EQ(catalog[31], 0xAA);

    std::vector<std::uint8_t> image(2048 + 70, 0);
    for (std::size_t i = 64; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    writer::PatchBootInfoTable(image, 123);
    auto le32 = [&](std::size_t at) { return image[at] | image[at + 1] << 8 | image[at + 2] << 16 | std::uint32_t(image[at + 3]) << 24; };
    EXPECT_EQ(le32(8), 16u);
    EXPECT_EQ(le32(12), 123u);
    EXPECT_EQ(le32(16), 2118u);
    std::uint32_t expect = 0;
    for (std::size_t i = 64; i < 2116; i += 4) expect += le32(i);
    expect += image[2116] | image[2117] << 8;
    EXPECT_EQ(le32(20), expect);
}

TEST(ElTorito, BootImagesWeWriteAreReadAsWritten) {
    TempDir tmp;
    WriteFile(tmp.file("a.txt"), Bytes(10, 'a'));
    WriteFile(tmp.file("floppy.img"), Bytes(1474560, 0x33));
    VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    ASSERT_EQ(doc.root->AddFromDiskPath(tmp.file("a.txt")), 0u);
    EXPECT_EQ(doc.SaveBootImage(tmp.file("none")), code(Result::NoBootVolume));
    EXPECT_EQ(doc.SetBootImage(tmp.file("missing"), BootEmulation::Floppy144, 0, 1), code(Result::CantLoadFile));
    ASSERT_EQ(doc.SetBootImage(tmp.file("floppy.img"), BootEmulation::Floppy144, 0, 1), 0u);
    EXPECT_TRUE(doc.IsBootable());
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("b.iso"), nullptr, nullptr), 0u);

    std::string report = CommandOutput("xorriso -indev " + ShellQuote(tmp.file("b.iso")) + " -report_el_torito plain");
    EXPECT_NE(report.find("BIOS  y  fd1.4  0x0000"), std::string::npos) << report;
    std::string d = CommandOutput("isoinfo -d -i " + ShellQuote(tmp.file("b.iso")));
    EXPECT_NE(d.find("ID 'Orvanta Boot Record'"), std::string::npos) << d;
    EXPECT_NE(d.find("Boot media 2 (1.44MB Floppy)"), std::string::npos) << d;
    EXPECT_EQ(bootImageOf(tmp.file("b.iso")), Bytes(1474560, 0x33));

    // Cleared, the next image has no boot record.
    VeltoISOControl again;
    ASSERT_EQ(again.Open(tmp.file("b.iso"), false), 0u);
    EXPECT_TRUE(again.IsBootable());
    EXPECT_EQ(again.boot.emulation, BootEmulation::Floppy144);
    ASSERT_EQ(again.ClearBoot(), 0u);
    ASSERT_EQ(writer::SaveAs(again, tmp.file("c.iso"), nullptr, nullptr), 0u);
    VeltoISOControl cleared;
    ASSERT_EQ(cleared.Open(tmp.file("c.iso"), false), 0u);
    EXPECT_FALSE(cleared.IsBootable());
    EXPECT_EQ(cleared.bootRecordSector, 0u);
}

TEST(ElTorito, LinuxBootImagesSurviveSaveAs) {
    TempDir tmp;
    const std::string img = makeXorrisoBootImage(tmp);
    const Bytes original = bootImageOf(img);
    ASSERT_EQ(original.size(), 24576u) << "the whole file, not only the 4 loaded sectors";
    VeltoISOControl doc;
    ASSERT_EQ(doc.Open(img, false), 0u);
    VeltoISONodeTree* f = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&f), 0u);
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("same.iso"), nullptr, nullptr), 0u);
    // The table xorriso patched in is found and follows the image.
    const Bytes saved = bootImageOf(tmp.file("same.iso"));
    ASSERT_EQ(saved.size(), original.size());
    EXPECT_TRUE(std::equal(saved.begin() + 24, saved.end(), original.begin() + 24)) << "byte for byte but the table";
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 12), Bytes(original.begin(), original.begin() + 12));
    std::string report = CommandOutput("xorriso -indev " + ShellQuote(tmp.file("same.iso")) + " -report_el_torito plain");
    EXPECT_NE(report.find("none  0x0000"), std::string::npos) << report;

    // Asked to, the table is patched for the new place.
    doc.boot.bootInfoTable = true;
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("patched.iso"), nullptr, nullptr), 0u);
    VeltoISOControl patched;
    ASSERT_EQ(patched.Open(tmp.file("patched.iso"), false), 0u);
    Bytes image = bootImageOf(tmp.file("patched.iso"));
    ASSERT_EQ(image.size(), original.size());
    EXPECT_TRUE(std::equal(image.begin() + 64, image.end(), original.begin() + 64));
    EXPECT_EQ(image[12] | image[13] << 8 | image[14] << 16, static_cast<int>(patched.boot.defaultSector));
}

namespace {

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// The boot information table of the no-emulation image an image boots,
// checked against where that image lies and what it holds.
void expectValidTable(const std::string& image, std::uint32_t length) {
    const Bytes iso = ReadFile(image);
    const std::uint32_t catalog = le32(iso, 17 * 2048 + 71);
    const std::uint32_t lba = le32(iso, std::size_t(catalog) * 2048 + 40);
    ASSERT_LE(std::size_t(lba) * 2048 + length, iso.size());
    const Bytes boot(iso.begin() + std::size_t(lba) * 2048, iso.begin() + std::size_t(lba) * 2048 + length);
    EXPECT_EQ(le32(boot, 8), 16u);
    EXPECT_EQ(le32(boot, 12), lba);
    EXPECT_EQ(le32(boot, 16), length);
    std::uint32_t sum = 0;
    for (std::size_t i = 64; i + 4 <= boot.size(); i += 4) sum += le32(boot, i);
    EXPECT_EQ(le32(boot, 20), sum);
}

}  // namespace

TEST(ElTorito, BootInfoTableFollowsTheBootFileOnEverySave) {
    struct Case { const char* what; std::string file; };
    std::vector<Case> cases {{"4 KiB of random bytes", ""}};
    if (HaveTool("xorriso") && orv::platform::HostFileExists("/usr/lib/ISOLINUX/isolinux.bin"))
        cases.push_back({"ISOLINUX", "/usr/lib/ISOLINUX/isolinux.bin"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        ASSERT_EQ(RunCommand("mkdir " + ShellQuote(tmp.file("src"))), 0);
        if (c.file.empty()) ASSERT_EQ(RunCommand("head -c 4096 /dev/urandom > " + ShellQuote(tmp.file("src/isolinux.bin"))), 0);
        else ASSERT_EQ(RunCommand("cp " + ShellQuote(c.file) + " " + ShellQuote(tmp.file("src/isolinux.bin"))), 0);
        const std::uint32_t length = static_cast<std::uint32_t>(ReadFile(tmp.file("src/isolinux.bin")).size());
        ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -b isolinux.bin -no-emul-boot -boot-load-size 4"
                             " -boot-info-table -o " + ShellQuote(tmp.file("in.iso")) + " " + ShellQuote(tmp.file("src")) +
                             " 2>/dev/null"),
                  0);
        expectValidTable(tmp.file("in.iso"), length);
        std::string from = tmp.file("in.iso");
        for (const std::string out : {"one", "two"}) {
            // Sorted first, the added file's data goes before the boot file.
            const std::string added = tmp.file("a-" + out + ".bin");
            WriteFile(added, Bytes(100000, 5));
            VeltoISOControl doc;
            ASSERT_EQ(doc.Open(from, false), 0u);
            ASSERT_TRUE(doc.IsBootable());
            const std::uint32_t before = doc.boot.defaultSector;
            ASSERT_EQ(AddFiles(doc, *doc.root, {added}, {}).code, 0u);
            ASSERT_EQ(writer::SaveAs(doc, tmp.file(out + ".iso"), nullptr, nullptr), 0u);
            VeltoISOControl saved;
            ASSERT_EQ(saved.Open(tmp.file(out + ".iso"), false), 0u);
            EXPECT_NE(saved.boot.defaultSector, before) << "the boot file moved";
            expectValidTable(tmp.file(out + ".iso"), length);
            from = tmp.file(out + ".iso");
        }
    }
}

TEST(ElTorito, DamagedBootRecordsLeaveTheImageOpenButNotBootable) {
    TempDir tmp;
    const std::string img = makeXorrisoBootImage(tmp);
    Bytes good = ReadFile(img);
    std::uint32_t catalog = good[17 * 2048 + 71] | good[17 * 2048 + 72] << 8;
    struct Case { const char* what; std::function<void(Bytes&)> damage; };
    const Case cases[] = {
        {"invalid media type", [&](Bytes& b) { b[catalog * 2048 + 33] = 9; }},
        {"catalog header", [&](Bytes& b) { b[catalog * 2048] = 7; }},
        {"catalog beyond the end", [&](Bytes& b) { b[17 * 2048 + 73] = 0x7F; }},
        {"image beyond the end", [&](Bytes& b) { b[catalog * 2048 + 43] = 0x7F; }},
        {"not the El Torito id", [&](Bytes& b) { b[17 * 2048 + 7] = 'X'; }},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        c.damage(bad);
        WriteFile(tmp.file("bad.iso"), bad);
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(tmp.file("bad.iso"), false), 0u) << c.what;
        EXPECT_FALSE(doc.IsBootable()) << c.what;
    }
    // A boot image file that vanishes before the save.
    WriteFile(tmp.file("boot.img"), Bytes(4000, 1));
    VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    ASSERT_EQ(doc.SetBootImage(tmp.file("boot.img"), BootEmulation::None, 0, 4), 0u);
    orv::platform::HostRemoveFile(tmp.file("boot.img"));
    EXPECT_EQ(writer::SaveAs(doc, tmp.file("out.iso"), nullptr, nullptr), code(Result::NotImage));
    EXPECT_FALSE(orv::platform::HostFileExists(tmp.file("out.iso")));
}

TEST(Floppy, ReadAndWriteThroughAStandIn) {
    TempDir tmp;
    Bytes medium(1474560);
    for (std::size_t i = 0; i < medium.size(); ++i) medium[i] = static_cast<std::uint8_t>(i / 512);
    WriteFile(tmp.file("fd0"), medium);
    writer::FloppyJob job;
    job.device = tmp.file("fd0");
    job.imageFile = tmp.file("copy.img");
    ASSERT_EQ(writer::ReadFloppy(job), 0u);
    EXPECT_EQ(ReadFile(tmp.file("copy.img")), medium);

    WriteFile(tmp.file("new.img"), Bytes(1474560, 0xAB));
    job.imageFile = tmp.file("new.img");
    ASSERT_EQ(writer::WriteFloppy(job), 0u);
    EXPECT_EQ(ReadFile(tmp.file("fd0")), Bytes(1474560, 0xAB));

    WriteFile(tmp.file("small.img"), Bytes(1000, 0));
    job.imageFile = tmp.file("small.img");
    EXPECT_EQ(writer::WriteFloppy(job), code(Result::InvalidDiskFormat));
    WriteFile(tmp.file("odd"), Bytes(1000000, 0));
    job.device = tmp.file("odd");
    job.imageFile = tmp.file("x.img");
    EXPECT_EQ(writer::ReadFloppy(job), code(Result::InvalidDiskFormat));
    job.device = tmp.file("no-such-drive");
    EXPECT_EQ(writer::ReadFloppy(job), code(Result::Failed));
    std::atomic<bool> cancel {true};
    job.device = tmp.file("fd0");
    job.cancel = &cancel;
    EXPECT_NE(writer::ReadFloppy(job), 0u);
    EXPECT_FALSE(orv::platform::HostFileExists(tmp.file("x.img"))) << "no partial image is left";
}

namespace orv::test {
namespace {

// Saving the boot image onto the very file it was loaded from used to
// empty that file before reading it; an unwritable target leaves nothing.
TEST(ElTorito, SavingTheBootImageOntoItsOwnFileKeepsIt) {
    TempDir tmp;
    Bytes image(1474560);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
    WriteFile(tmp.file("floppy.img"), image);
    isodoc::VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    ASSERT_EQ(doc.SetBootImage(tmp.file("floppy.img"), isodoc::BootEmulation::Floppy144, 0, 1), 0u);
    ASSERT_EQ(doc.SaveBootImage(tmp.file("floppy.img")), 0u);
    EXPECT_TRUE(ReadFile(tmp.file("floppy.img")) == image);
    EXPECT_EQ(doc.SaveBootImage(tmp.file("missing/out.img")), 21u);
    EXPECT_NE(RunCommand("ls -A " + ShellQuote(tmp.path()) + " | grep -q orvanta-part"), 0);
}

}  // namespace
}  // namespace orv::test

namespace {

// xorriso's lines for the catalog's entries: platform, emulation, count, sector.
std::vector<std::vector<std::string>> bootEntries(const std::string& image) {
    std::vector<std::vector<std::string>> entries;
    std::string text = CommandOutput("xorriso -indev " + ShellQuote(image) + " -report_el_torito plain");
    for (std::size_t at = 0; (at = text.find("El Torito boot img :", at)) != std::string::npos;) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at + 20, end - at - 20);
        std::vector<std::string> words;
        for (std::size_t p = 0; (p = line.find_first_not_of(' ', p)) != std::string::npos;) {
            std::size_t q = line.find(' ', p);
            words.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
            p = q;
        }
        entries.push_back(words);  // N Pltf B Emul Ld_seg Hdpt Ldsiz LBA
        at = end;
    }
    return entries;
}

Bytes sectorsOf(const std::string& image, std::uint32_t lba, std::size_t bytes) {
    Bytes all = ReadFile(image);
    if (std::size_t(lba) * 2048 + bytes > all.size()) return {};
    return Bytes(all.begin() + std::size_t(lba) * 2048, all.begin() + std::size_t(lba) * 2048 + bytes);
}

}  // namespace

// Catalogs with a BIOS and a UEFI entry, or a UEFI entry alone, keep every
// entry (platform, emulation, count, the image's bytes) through an edit.
TEST(ElTorito, EveryEntryAndPlatformSurvivesAnEdit) {
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso missing";
    struct Case { const char* what; const char* options; };
    const Case cases[] = {
        {"BIOS and UEFI", "-b boot.img -c boot.cat -eltorito-alt-boot -e efi.img -no-emul-boot"},
        {"UEFI only", "-e efi.img -no-emul-boot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        ASSERT_EQ(RunCommand("set -e; mkdir " + ShellQuote(tmp.file("src")) + "; head -c 1474560 /dev/urandom > " +
                             ShellQuote(tmp.file("src/boot.img")) + "; head -c 1474560 /dev/urandom > " +
                             ShellQuote(tmp.file("src/efi.img")) + "; echo hi > " + ShellQuote(tmp.file("added"))),
                  0);
        const std::string img = tmp.file("in.iso"), out = tmp.file("out.iso");
        ASSERT_EQ(RunCommand("xorriso -as mkisofs " + std::string(c.options) + " -o " + ShellQuote(img) + " " +
                             ShellQuote(tmp.file("src")) + " >/dev/null 2>&1"),
                  0);
        ASSERT_EQ(RunCommand(std::string(ORVANTA_CLI) + " edit " + ShellQuote(img) + " --add " +
                             ShellQuote(tmp.file("added")) + " -o " + ShellQuote(out)),
                  0);
        auto before = bootEntries(img), after = bootEntries(out);
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(before[i].size(), 8u);
            EXPECT_EQ(std::vector<std::string>(after[i].begin(), after[i].end() - 1),
                      std::vector<std::string>(before[i].begin(), before[i].end() - 1));
            EXPECT_EQ(sectorsOf(out, std::stoul(after[i][7]), 1474560), sectorsOf(img, std::stoul(before[i][7]), 1474560));
        }
        std::string info = CommandOutput(std::string(ORVANTA_CLI) + " info " + ShellQuote(out));
        EXPECT_NE(info.find(before.size() == 1 ? "boot_platform: UEFI" : "platform UEFI emulation none"), std::string::npos)
            << info;
    }
}

// --boot-efi adds a UEFI no-emulation entry in a section of platform EFh:
// alone, beside a BIOS image, and to an image whose catalog is carried over.
TEST(ElTorito, BootEfiAddsAUefiEntry) {
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso missing";
    TempDir tmp;
    ASSERT_EQ(RunCommand("set -e; mkdir " + ShellQuote(tmp.file("src")) + "; echo hi > " + ShellQuote(tmp.file("src/a")) +
                         "; head -c 1474560 /dev/urandom > " + ShellQuote(tmp.file("efi.img")) +
                         "; head -c 2048 /dev/urandom > " + ShellQuote(tmp.file("bios.img"))),
              0);
    const std::string cli = ORVANTA_CLI, src = ShellQuote(tmp.file("src")), efi = ShellQuote(tmp.file("efi.img"));
    ASSERT_EQ(RunCommand(cli + " build -o " + ShellQuote(tmp.file("bios.iso")) + " --boot " +
                         ShellQuote(tmp.file("bios.img")) + " " + src),
              0);
    struct Case { const char* what; std::string command; std::vector<std::string> platforms; };
    const Case cases[] = {
        {"alone", cli + " build -o OUT --boot-efi " + efi + " " + src, {"UEFI"}},
        {"beside BIOS", cli + " build -o OUT --boot " + ShellQuote(tmp.file("bios.img")) + " --boot-efi " + efi + " " + src,
         {"BIOS", "UEFI"}},
        {"carried over", cli + " edit " + ShellQuote(tmp.file("bios.iso")) + " --boot-efi " + efi + " -o OUT",
         {"BIOS", "UEFI"}},
    };
    const Bytes efiBytes = ReadFile(tmp.file("efi.img"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = tmp.file(std::string(c.what) + ".iso");
        std::string command = c.command;
        command.replace(command.find("OUT"), 3, ShellQuote(out));
        ASSERT_EQ(RunCommand(command), 0);
        auto entries = bootEntries(out);
        ASSERT_EQ(entries.size(), c.platforms.size());
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].at(1), c.platforms[i]);
        EXPECT_EQ(entries.back().at(3), "none");
        EXPECT_EQ(entries.back().at(6), "2880");
        EXPECT_EQ(sectorsOf(out, std::stoul(entries.back().at(7)), efiBytes.size()), efiBytes);
    }
}
