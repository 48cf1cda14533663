// Images whose files live in UDF open on their UDF tree: UDF-only images,
// and bridge images whose ISO 9660 side is only a stub. Bridge images whose
// two sides agree keep showing the ISO 9660 tree. What is read back equals
// the source files, and a Save As writes them into an ISO 9660 + UDF image.
#include <gtest/gtest.h>

#include <cstring>

#include "common/Fixtures.h"
#include "isodoc/VeltoISOControl.h"
#include "isodoc/VeltoISONode.h"
#include "writer/ImageWriter.h"

using namespace orv;
using namespace orv::test;
using isodoc::VeltoISONodeFile;
using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;

namespace {

void sh(const std::string& command) { ASSERT_EQ(RunCommand(command + " >/dev/null 2>&1"), 0) << command; }

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// The source tree: a text at the top, a folder with a larger file.
struct Source {
    TempDir dir;
    Source() {
        sh("set -e; mkdir -p " + ShellQuote(dir.file("src/Sub Dir")) + "; echo hello > " +
           ShellQuote(dir.file("src/README.TXT")) + "; head -c 300000 /dev/urandom > " +
           ShellQuote(dir.file("src/Sub Dir/big.bin")) + "; printf 'x' > " + ShellQuote(dir.file("src/Sub Dir/a.txt")) +
           "; genisoimage -quiet -udf -J -R -o " + ShellQuote(dir.file("bridge.iso")) + " " + ShellQuote(dir.file("src")));
    }
};

VeltoISONodeObject* find(VeltoISONodeTree& tree, const std::string& path) {
    VeltoISONodeObject* node = &tree;
    std::size_t at = 0;
    while (node && at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        node = node->IsDirectory() ? static_cast<VeltoISONodeTree*>(node)->FindChild(part) : nullptr;
        at = slash == std::string::npos ? path.size() : slash + 1;
    }
    return node;
}

Bytes dataOf(VeltoISONodeObject* node) {
    auto* f = static_cast<VeltoISONodeFile*>(node);
    Bytes out(f->size);
    EXPECT_EQ(f->ReadData(out.data(), 0, static_cast<std::uint32_t>(out.size())), 0u);
    return out;
}

// Cuts the records after the first file out of each root directory: the ISO
// 9660 and Joliet trees then hold README.TXT alone, as a stub does.
void makeStub(Bytes& image) {
    for (std::size_t d = 16; image[d * 2048 + 1] == 'C'; ++d) {
        const std::uint8_t type = image[d * 2048];
        if (type != 1 && type != 2) continue;
        const std::uint32_t root = le32(image, d * 2048 + 156 + 2);
        std::size_t at = std::size_t(root) * 2048;
        for (int record = 0; record < 3; ++record) at += image[at];
        std::memset(&image[at], 0, std::size_t(root) * 2048 + 2048 - at);
    }
}

// The image without its ISO 9660 volume: the UDF recognition sequence
// moves up to sector 16, where a UDF-only disc has it.
Bytes withoutIso(Bytes image) {
    std::size_t first = 16;
    while (image[first * 2048 + 1] == 'C') ++first;
    std::size_t end = first;
    while (std::memcmp(&image[end * 2048 + 1], "TEA01", 5) != 0) ++end;
    Bytes sequence(image.begin() + first * 2048, image.begin() + (end + 1) * 2048);
    std::memset(&image[16 * 2048], 0, (end + 1 - 16) * 2048);
    std::memcpy(&image[16 * 2048], sequence.data(), sequence.size());
    return image;
}

}  // namespace

TEST(UdfTree, ImagesWhoseFilesLiveInUdfOpenOnTheirUdfTree) {
    Source s;
    const Bytes bridge = ReadFile(s.dir.file("bridge.iso"));
    Bytes stub = bridge;
    const Bytes udfOnly = withoutIso(bridge);
    makeStub(stub);
    WriteFile(s.dir.file("udf-only.iso"), udfOnly);
    WriteFile(s.dir.file("stub.iso"), stub);
    struct Case {
        const char* name;
        bool udf;
    };
    for (const Case c : {Case{"udf-only.iso", true}, Case{"stub.iso", true}, Case{"bridge.iso", false}}) {
        SCOPED_TRACE(c.name);
        isodoc::VeltoISOControl doc;
        ASSERT_EQ(doc.Open(s.dir.file(c.name), false, nullptr, nullptr), 0u);
        EXPECT_EQ(doc.udfRevision != 0, c.udf);
        EXPECT_EQ(doc.container->readOnly, c.udf) << "an image shown from UDF is saved under a new name";
        VeltoISONodeObject* big = find(*doc.root, "Sub Dir/big.bin");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(dataOf(big), ReadFile(s.dir.file("src/Sub Dir/big.bin")));
        ASSERT_NE(find(*doc.root, "README.TXT"), nullptr);
        EXPECT_EQ(dataOf(find(*doc.root, "Sub Dir/a.txt")), Bytes{'x'});
    }
}

TEST(UdfTree, ATreeReadFromUdfSavesAsABridgeImage) {
    Source s;
    WriteFile(s.dir.file("udf-only.iso"), withoutIso(ReadFile(s.dir.file("bridge.iso"))));
    isodoc::VeltoISOControl doc;
    ASSERT_EQ(doc.Open(s.dir.file("udf-only.iso"), false, nullptr, nullptr), 0u);
    // Unchanged, a Save As copies the image as it is; edited, it is written anew.
    ASSERT_EQ(writer::SaveAs(doc, s.dir.file("copy.iso"), nullptr, nullptr), 0u);
    EXPECT_EQ(ReadFile(s.dir.file("copy.iso")), ReadFile(s.dir.file("udf-only.iso")));
    const std::string added = "Added";
    VeltoISONodeTree* folder = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&folder, &added), 0u);
    ASSERT_EQ(writer::SaveAs(doc, s.dir.file("saved.iso"), nullptr, nullptr), 0u);
    sh("cd " + ShellQuote(s.dir.path()) + " && mkdir out && cd out && 7z x -tiso ../saved.iso");
    EXPECT_EQ(ReadFile(s.dir.file("out/Sub Dir/big.bin")), ReadFile(s.dir.file("src/Sub Dir/big.bin")));
    EXPECT_EQ(ReadFile(s.dir.file("out/README.TXT")), ReadFile(s.dir.file("src/README.TXT")));
    EXPECT_EQ(RunCommand("test -d " + ShellQuote(s.dir.file("out/Added"))), 0);
    // The UDF tree it was read from is written again beside it, with the change.
    sh("cd " + ShellQuote(s.dir.path()) + " && mkdir udf && cd udf && 7z x -tudf ../saved.iso");
    EXPECT_EQ(ReadFile(s.dir.file("udf/Sub Dir/big.bin")), ReadFile(s.dir.file("src/Sub Dir/big.bin")));
    EXPECT_EQ(RunCommand("test -d " + ShellQuote(s.dir.file("udf/Added"))), 0);
}
