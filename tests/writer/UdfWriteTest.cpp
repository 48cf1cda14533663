// ISO 9660 + UDF bridge images: the UDF tree beside the ISO 9660 one holds
// the same files over the same data, and udfinfo, 7z and our own reader
// read it as written, at both revisions we write.
#include <gtest/gtest.h>

#include <map>

#include "common/Fixtures.h"
#include "containers/VeltoFile.h"
#include "isodoc/UdfReader.h"
#include "isodoc/VeltoISOControl.h"
#include "isodoc/VeltoISONode.h"
#include "platform/HostFile.h"
#include "writer/ImageWriter.h"

using namespace orv;
using namespace orv::test;

namespace {

const std::string kCli = ORVANTA_CLI;

void sh(const std::string& command) { ASSERT_EQ(RunCommand("{ " + command + "; } >/dev/null 2>&1"), 0) << command; }

// Folders within folders, an empty file and folder, 8-bit and 16-bit
// names, a name longer than 127 characters, a file over one sector.
void makeSource(const TempDir& dir) {
    sh("set -e; cd " + ShellQuote(dir.path()) + "; mkdir -p 'src/Sub Dir/deeper' src/empty;" +
       "echo hello > src/README.TXT; : > src/zero.dat; head -c 300001 /dev/urandom > 'src/Sub Dir/big.bin';" +
       "printf x > 'src/Sub Dir/deeper/a.txt'; printf latin > 'src/Caf\xc3\xa9 na\xc3\xafve.txt';" +
       "printf wide > 'src/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt';" +
       "printf long > src/" + std::string(150, 'n') + ".txt;" +
       // Identifiers of a folder this full run over many sectors.
       "mkdir src/many; for i in $(seq 300); do printf $i > src/many/entry_with_a_longer_name_$i.txt; done");
}

// Path -> size of every entry of the UDF volume ("/" for folders' sizes).
std::map<std::string, std::string> udfListing(const std::string& image, std::uint16_t& revision) {
    auto file = platform::OpenHostFile(image, "rb");
    EXPECT_TRUE(file);
    if (!file) return {};
    isodoc::udf::Volume volume;
    std::string error;
    const auto read = [&](std::uint64_t at, void* out, std::size_t n) { return file->readAt(at, out, n); };
    EXPECT_TRUE(isodoc::udf::ReadVolume(read, file->length(), volume, error)) << error;
    EXPECT_TRUE(volume.diagnostics.empty()) << volume.diagnostics.front();
    revision = volume.revision;
    std::map<std::string, std::string> out;
    std::vector<std::string> paths(volume.entries.size());
    for (std::size_t i = 1; i < volume.entries.size(); ++i) {
        const auto& e = volume.entries[i];
        paths[i] = paths[e.parent] + "/" + e.name;
        out[paths[i]] = e.directory ? "/" : std::to_string(e.size);
    }
    return out;
}

std::map<std::string, std::string> diskListing(const std::string& root) {
    std::string text;
    EXPECT_EQ(RunCommand("cd " + ShellQuote(root) + " && find . -mindepth 1 -printf '%y %s %P\\n'", &text), 0);
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t space = line.find(' ', 2);
        out["/" + line.substr(space + 1)] = line[0] == 'd' ? "/" : line.substr(2, space - 2);
    }
    return out;
}

}  // namespace

TEST(UdfWrite, BridgeImagesReadTheSameInEveryReader) {
    TempDir tmp;
    makeSource(tmp);
    const auto expected = diskListing(tmp.file("src"));
    struct Case {
        const char* revision;
        std::uint16_t code;
        const char* udfinfo;
    };
    for (const Case c : {Case {"1.02", 0x0102, "udfrev=1.02"}, Case {"2.01", 0x0201, "udfrev=2.01"}}) {
        SCOPED_TRACE(c.revision);
        const std::string img = tmp.file(std::string("udf-") + c.revision + ".iso");
        sh("cd " + ShellQuote(tmp.file("src")) + " && " + kCli + " build -o " + ShellQuote(img) +
           " --label 'Bridge Test' --rockridge --udf-revision " + c.revision + " *");
        std::uint16_t revision = 0;
        EXPECT_EQ(udfListing(img, revision), expected);
        EXPECT_EQ(revision, c.code);
        std::string info;
        ASSERT_EQ(RunCommand("udfinfo " + ShellQuote(img) + " 2>&1", &info), 0) << info;
        EXPECT_NE(info.find(c.udfinfo), std::string::npos) << info;
        EXPECT_NE(info.find("label=Bridge Test"), std::string::npos) << info;
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        std::string listing;
        ASSERT_EQ(RunCommand("7z l -tudf " + ShellQuote(img) + " 2>&1", &listing), 0);
        EXPECT_EQ(listing.find("rror"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("WARNING"), std::string::npos) << listing;
        // 7z reads the UDF tree to the byte; the ISO 9660 tree is whole
        // beside it, but for the long name, which 7z takes from Joliet.
        for (const char* type : {"udf", "iso"}) {
            const std::string out = tmp.file(std::string("x-") + type);
            sh("7z x -t" + std::string(type) + " -o" + ShellQuote(out) + " " + ShellQuote(img));
            const std::string except = type == std::string("iso") ? " -x 'nnnn*'" : "";
            EXPECT_EQ(RunCommand("diff -r" + except + " " + ShellQuote(tmp.file("src")) + " " + ShellQuote(out)), 0) << type;
            sh("rm -r " + ShellQuote(out));
        }
        // Our own document shows the ISO 9660 tree (both hold as much) and
        // keeps the UDF tree for the next save, which is never in place.
        isodoc::VeltoISOControl doc;
        ASSERT_EQ(doc.Open(img, false), 0u);
        EXPECT_EQ(doc.udfRevision, 0);
        EXPECT_TRUE(doc.imageHasUdf);
        EXPECT_TRUE(doc.saveSettings.udf);
        EXPECT_EQ(doc.saveSettings.udfRevision, c.code);
        EXPECT_FALSE(writer::CanSaveInPlace(doc));
    }
}

// Edited and saved, an image keeps its UDF tree with the change; in place
// the image is written whole and put where the old one was.
TEST(UdfWrite, EditedBridgeImagesKeepTheirUdfTree) {
    TempDir tmp;
    makeSource(tmp);
    const std::string img = tmp.file("img.iso");
    sh("cd " + ShellQuote(tmp.file("src")) + " && " + kCli + " build -o " + ShellQuote(img) + " --udf *");
    sh("printf added > " + ShellQuote(tmp.file("added.txt")));
    sh(kCli + " edit " + ShellQuote(img) + " --add " + ShellQuote(tmp.file("added.txt")) + "=/empty --rm /zero.dat" +
       " --udf 2.01 --in-place");
    sh("cp " + ShellQuote(tmp.file("added.txt")) + " " + ShellQuote(tmp.file("src/empty/")) + " && rm " +
       ShellQuote(tmp.file("src/zero.dat")));
    std::uint16_t revision = 0;
    EXPECT_EQ(udfListing(img, revision), diskListing(tmp.file("src")));
    EXPECT_EQ(revision, 0x0201);
    sh("7z x -tudf -o" + ShellQuote(tmp.file("x")) + " " + ShellQuote(img));
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote(tmp.file("src")) + " " + ShellQuote(tmp.file("x"))), 0);
    // Turned off, the next image has no UDF left at all.
    sh(kCli + " edit " + ShellQuote(img) + " --udf off -o " + ShellQuote(tmp.file("plain.iso")));
    std::string text;
    EXPECT_NE(RunCommand("udfinfo " + ShellQuote(tmp.file("plain.iso")) + " 2>&1", &text), 0) << text;
}

// El Torito boot goes on working beside the UDF tree.
TEST(UdfWrite, BootableBridgeImages) {
    TempDir tmp;
    makeSource(tmp);
    sh("head -c 2048 /dev/urandom > " + ShellQuote(tmp.file("boot.bin")));
    const std::string img = tmp.file("boot.iso");
    sh("cd " + ShellQuote(tmp.file("src")) + " && " + kCli + " build -o " + ShellQuote(img) + " --udf --boot " +
       ShellQuote(tmp.file("boot.bin")) + " --boot-emulation none *");
    std::string report;
    ASSERT_EQ(RunCommand("xorriso -indev " + ShellQuote(img) + " -report_el_torito plain 2>/dev/null", &report), 0);
    EXPECT_NE(report.find("El Torito boot img :   1  BIOS  y   none"), std::string::npos) << report;
    std::uint16_t revision = 0;
    EXPECT_EQ(udfListing(img, revision), diskListing(tmp.file("src")));
    std::string info;
    EXPECT_EQ(RunCommand("udfinfo " + ShellQuote(img) + " 2>&1", &info), 0) << info;
}
