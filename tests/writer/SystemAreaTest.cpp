// Hybrid images (MBR, GPT, Apple partition map in sectors 0-15) keep their
// system area through an edit, with sizes following the new image and boot
// images at the places the system area names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <thread>

#include "common/Fixtures.h"
#include "writer/SystemArea.h"

using namespace orv::test;
namespace writer = orv::writer;

namespace {


// The lines of xorriso's boot and system-area report that start with `key`.
std::vector<std::string> report(const std::string& image, const std::string& key) {
    std::vector<std::string> lines;
    std::string text = CommandOutput("xorriso -indev " + ShellQuote(image) + " -report_el_torito plain -report_system_area plain");
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind(key, 0) == 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::vector<unsigned long long> numbers(const std::string& line) {
    std::vector<unsigned long long> n;
    std::string tail = line.substr(line.find(':') + 1);
    std::regex word("[0-9]+(?=\\s|$)");
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), word); it != std::sregex_iterator(); ++it)
        n.push_back(std::stoull(it->str()));
    return n;
}

unsigned long long blocksOf(const std::string& image) { return numbers(report(image, "ISO image size/512").at(0)).at(0); }

// A tree with ISOLINUX and a FAT EFI image, made hybrid by xorriso.
std::string makeIsohybrid(const TempDir& tmp, const std::string& extra) {
    const std::string src = tmp.file("src");
    EXPECT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(src + "/isolinux") + "; cp /usr/lib/ISOLINUX/isolinux.bin " +
                         ShellQuote(src + "/isolinux/") + "; echo hi > " + ShellQuote(src + "/readme") +
                         "; mkfs.fat -C " + ShellQuote(src + "/efi.img") + " 1440 >/dev/null"),
              0);
    const std::string img = tmp.file("hybrid.iso");
    EXPECT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot"
                         " -boot-load-size 4 -boot-info-table -isohybrid-mbr /usr/lib/ISOLINUX/isohdpfx.bin"
                         " -eltorito-alt-boot -e efi.img -no-emul-boot " + extra + " -o " + ShellQuote(img) + " " +
                         ShellQuote(src) + " >/dev/null 2>&1"),
              0);
    return img;
}

std::string makeGrubRescue(const TempDir& tmp) {
    const std::string src = tmp.file("grub");
    EXPECT_EQ(RunCommand("mkdir -p " + ShellQuote(src + "/boot/grub") + " && echo 'set timeout=0' > " +
                         ShellQuote(src + "/boot/grub/grub.cfg")),
              0);
    const std::string img = tmp.file("rescue.iso");
    EXPECT_EQ(RunCommand("grub-mkrescue -o " + ShellQuote(img) + " " + ShellQuote(src) + " >/dev/null 2>&1"), 0);
    return img;
}

bool haveIsohybridTools() {
    return HaveTool("xorriso") && HaveTool("mkfs.fat") && RunCommand("test -f /usr/lib/ISOLINUX/isohdpfx.bin") == 0;
}

}  // namespace

TEST(SystemArea, Crc32CheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(writer::Crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

TEST(SystemArea, KindOfLiteralAreas) {
    Bytes zero(writer::kSystemAreaBytes, 0);
    EXPECT_EQ(writer::SystemAreaKindText(writer::ParseSystemArea(zero)), "none");
    Bytes code = zero;
    code[0] = 0xEB;
    EXPECT_EQ(writer::SystemAreaKindText(writer::ParseSystemArea(code)), "other");
    Bytes mbr = zero;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    mbr[446 + 4] = 0x17;
    mbr[446 + 12] = 8;
    EXPECT_EQ(writer::SystemAreaKindText(writer::ParseSystemArea(mbr)), "MBR");
}

namespace {
std::uint64_t le(const Bytes& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}
void putLe(Bytes& b, std::size_t at, int n, std::uint64_t v) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
bool headerCrcValid(Bytes header) {
    const auto crc = static_cast<std::uint32_t>(le(header, 16, 4));
    putLe(header, 16, 4, 0);
    return writer::Crc32(header.data(), le(header, 12, 4)) == crc;
}
}  // namespace

// Literal MBR and GPT: the GRUB-style boot address (block + 4) and a
// partition at a file follow a move; the partitions reaching the old end
// reach the new one; both GPT headers are sealed and name each other.
TEST(SystemArea, ResizeAndMoveOnLiteralBytes) {
    Bytes a(writer::kSystemAreaBytes, 0);
    a[510] = 0x55;
    a[511] = 0xAA;
    putLe(a, 432, 8, 100 * 4 + 4);
    putLe(a, 446 + 4, 1, 0xEE);
    putLe(a, 446 + 8, 4, 1);
    putLe(a, 446 + 12, 4, 4000 - 1);  // protective: to the old end of 4000 blocks
    std::memcpy(&a[512], "EFI PART", 8);
    putLe(a, 512 + 12, 4, 92);
    putLe(a, 512 + 24, 8, 1);
    putLe(a, 512 + 72, 8, 2);
    putLe(a, 512 + 80, 4, 128);
    putLe(a, 512 + 84, 4, 128);
    for (int i = 0; i < 2; ++i) a[1024 + i * 128] = 0xA2;  // some type GUID
    putLe(a, 1024 + 32, 8, 0);
    putLe(a, 1024 + 40, 8, 4000 - 34);  // the whole image up to the backup
    putLe(a, 1024 + 128 + 32, 8, 200);   // a file at sector 50
    putLe(a, 1024 + 128 + 40, 8, 200 + 2879);
    writer::SystemArea area = writer::ParseSystemArea(a);
    ASSERT_EQ(writer::SystemAreaKindText(area), "MBR+GPT");
    auto refs = writer::SystemAreaReferences(area);
    ASSERT_EQ(refs.size(), 2u);  // the boot address and the file's partition
    EXPECT_EQ(refs[0].sector, 101u);
    EXPECT_EQ(refs[1].sector, 50u);
    for (const auto& r : refs) writer::MoveReference(area, r, 10);
    Bytes backup;
    writer::ResizeSystemArea(area, 4000, 6000, backup);
    const Bytes& b = area.bytes;
    EXPECT_EQ(le(b, 432, 8), 110u * 4 + 4);
    EXPECT_EQ(le(b, 446 + 12, 4), 6000u - 1);
    EXPECT_EQ(le(b, 1024 + 40, 8), 6000u - 34);
    EXPECT_EQ(le(b, 1024 + 128 + 32, 8), 240u);
    EXPECT_EQ(le(b, 1024 + 128 + 40, 8), 240u + 2879);
    EXPECT_EQ(le(b, 512 + 32, 8), 5999u);
    EXPECT_EQ(le(b, 512 + 48, 8), 6000u - 34);
    EXPECT_EQ(le(b, 512 + 88, 4), writer::Crc32(&b[1024], 128 * 128));
    EXPECT_TRUE(headerCrcValid(Bytes(b.begin() + 512, b.begin() + 1024)));
    ASSERT_EQ(backup.size(), 33u * 512);
    Bytes header(backup.end() - 512, backup.end());
    EXPECT_EQ(le(header, 24, 8), 5999u);
    EXPECT_EQ(le(header, 32, 8), 1u);
    EXPECT_EQ(le(header, 72, 8), 6000u - 33);
    EXPECT_TRUE(headerCrcValid(header));
    EXPECT_TRUE(std::equal(backup.begin(), backup.begin() + 128 * 128, b.begin() + 1024));
    EXPECT_EQ(writer::GptBackupSectors(area), 9u);
}

// Each hybrid form, edited into a new image and in place: the same boot
// entries at the same sectors, partition starts kept, the partitions that
// covered the image cover the new one, the backup GPT at the new end, and
// every file read by bsdtar.
TEST(SystemArea, HybridImagesKeepTheirLayoutThroughAnEdit) {
    if (!haveIsohybridTools() || !HaveTool("bsdtar")) GTEST_SKIP() << "xorriso, mkfs.fat, isolinux or bsdtar missing";
    struct Case { const char* what; const char* kind; bool grub; std::string extra; bool inPlace; };
    const Case cases[] = {
        {"isohybrid MBR", "MBR", false, "", false},
        {"isohybrid GPT", "MBR+GPT", false, "-isohybrid-gpt-basdat", false},
        {"isohybrid GPT in place", "MBR+GPT", false, "-isohybrid-gpt-basdat", true},
        {"grub-mkrescue", "MBR+GPT+APM", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.grub && !HaveTool("grub-mkrescue")) {
            std::printf("skipped %s: grub-mkrescue missing\n", c.what);
            continue;
        }
        TempDir tmp;
        const std::string img = c.grub ? makeGrubRescue(tmp) : makeIsohybrid(tmp, c.extra);
        EXPECT_NE(CommandOutput(std::string(ORVANTA_CLI) + " info " + ShellQuote(img)).find(std::string("system_area: ") + c.kind + "\n"),
                  std::string::npos);
        const std::string added = tmp.file("added.bin");
        ASSERT_EQ(RunCommand("head -c 3000000 /dev/urandom > " + ShellQuote(added)), 0);
        const std::string before = tmp.file("before.iso");
        ASSERT_EQ(RunCommand("cp " + ShellQuote(img) + " " + ShellQuote(before)), 0);
        const std::string out = c.inPlace ? img : tmp.file("out.iso");
        ASSERT_EQ(RunCommand(std::string(ORVANTA_CLI) + " edit " + ShellQuote(img) + " --add " + ShellQuote(added) +
                             (c.inPlace ? " --in-place" : " -o " + ShellQuote(out))),
                  0);

        // Entries as they were; the BIOS image where the MBR's boot code
        // finds it, the others wherever a partition points at them.
        auto bootOld = report(before, "El Torito boot img"), bootNew = report(out, "El Torito boot img");
        ASSERT_EQ(bootNew.size(), bootOld.size());
        EXPECT_EQ(bootNew.at(0), bootOld.at(0));
        for (std::size_t i = 1; i < bootOld.size(); ++i)
            EXPECT_EQ(bootNew[i].substr(0, bootNew[i].rfind(' ')), bootOld[i].substr(0, bootOld[i].rfind(' ')));
        const unsigned long long oldBlocks = blocksOf(before), newBlocks = blocksOf(out);
        EXPECT_NE(oldBlocks, newBlocks);
        auto mbrOld = report(before, "MBR partition  "), mbrNew = report(out, "MBR partition  ");
        ASSERT_EQ(mbrOld.size(), mbrNew.size());
        for (std::size_t i = 0; i < mbrOld.size(); ++i) {
            auto o = numbers(mbrOld[i]), n = numbers(mbrNew[i]);
            EXPECT_EQ(n.at(1), o.at(1)) << mbrNew[i];  // start
            if (o[1] + o[2] == oldBlocks) EXPECT_EQ(n[1] + n[2], newBlocks) << mbrNew[i];
            else EXPECT_EQ(n[2], o[2]) << mbrNew[i];
        }
        if (std::string(c.kind).find("GPT") != std::string::npos) {
            EXPECT_EQ(numbers(report(out, "GPT lba range").at(0)).at(2), newBlocks - 1);
            // Partitions other than the HFS+ one (its folders do not survive) keep their starts.
            for (const std::string& line : report(out, "GPT start and size")) {
                auto n = numbers(line);
                bool found = false;
                for (const std::string& o : report(before, "GPT start and size")) found = found || numbers(o).at(1) == n.at(1);
                EXPECT_TRUE(found) << line;
            }
            // The backup header ends the image, names its own block and has a valid CRC.
            Bytes data = ReadFile(out);
            ASSERT_EQ(data.size(), newBlocks * 512);
            Bytes header(data.end() - 512, data.end());
            EXPECT_EQ(std::string(header.begin(), header.begin() + 8), "EFI PART");
            std::uint64_t myLba = 0;
            for (int k = 7; k >= 0; --k) myLba = myLba << 8 | header[24 + k];
            EXPECT_EQ(myLba, newBlocks - 1);
            const std::uint32_t crc = header[16] | header[17] << 8 | header[18] << 16 | std::uint32_t(header[19]) << 24;
            std::fill(header.begin() + 16, header.begin() + 20, 0);
            EXPECT_EQ(writer::Crc32(header.data(), header[12]), crc);
        }
        std::string listing = CommandOutput("bsdtar -tf " + ShellQuote(out));
        EXPECT_NE(listing.find("added.bin"), std::string::npos) << listing;
        EXPECT_EQ(RunCommand("bsdtar -xOf " + ShellQuote(out) + " added.bin | cmp - " + ShellQuote(added)), 0);
        EXPECT_EQ(RunCommand("bsdtar -xf " + ShellQuote(out) + " -C " + ShellQuote(tmp.path()) + " >/dev/null 2>&1"), 0);
        if (HaveTool("7z")) {
            EXPECT_EQ(RunCommand("7z t -tiso " + ShellQuote(out) + " >/dev/null 2>&1"), 0);
        }
    }
}

// The final proof: the isohybrid image, edited, still boots from a hard
// disk in QEMU: the BIOS runs the MBR, which loads ISOLINUX from the place
// byte 432 names.
TEST(SystemArea, EditedIsohybridBootsAsHardDisk) {
    if (!haveIsohybridTools() || !HaveTool("qemu-system-i386")) GTEST_SKIP() << "xorriso, isolinux or qemu missing";
    TempDir tmp;
    const std::string img = makeIsohybrid(tmp, "-isohybrid-gpt-basdat");
    ASSERT_EQ(RunCommand("head -c 1000000 /dev/urandom > " + ShellQuote(tmp.file("added.bin"))), 0);
    const std::string out = tmp.file("out.iso");
    ASSERT_EQ(RunCommand(std::string(ORVANTA_CLI) + " edit " + ShellQuote(img) + " --add " +
                         ShellQuote(tmp.file("added.bin")) + " -o " + ShellQuote(out)),
              0);
    const std::string cmd = "cd " + ShellQuote(tmp.path()) +
                            " && exec qemu-system-i386 -display none -nic none -monitor stdio -boot c -drive file=" +
                            ShellQuote(out) + ",format=raw,snapshot=on >/dev/null 2>&1";
    std::FILE* monitor = ::popen(cmd.c_str(), "w");
    ASSERT_NE(monitor, nullptr);
    std::string screen;
    for (int round = 0; round < 60 && screen.find("ISOLINUX") == std::string::npos; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string file = "screen" + std::to_string(round) + ".bin";
        std::fputs(("pmemsave 0xb8000 4000 " + file + "\n").c_str(), monitor);
        std::fflush(monitor);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Bytes cells = ReadFile(tmp.file(file));
        screen.clear();
        for (std::size_t i = 0; i + 1 < cells.size(); i += 2) screen += static_cast<char>(cells[i] ? cells[i] : ' ');
    }
    std::fputs("quit\n", monitor);
    ::pclose(monitor);
    EXPECT_NE(screen.find("ISOLINUX"), std::string::npos) << screen;
}

// A grub-mkrescue image with its UEFI entry, MBR, GPT and Apple map, edited,
// still boots with UEFI firmware (OVMF) from a disk: the firmware finds the
// EFI system partition through the rewritten GPT and GRUB reads its
// configuration from the edited tree, which prints a mark on the serial line.
TEST(SystemArea, EditedGrubRescueBootsWithUefiAsDisk) {
    const std::string firmware = "/usr/share/qemu/OVMF.fd";
    if (!HaveTool("grub-mkrescue") || !HaveTool("qemu-system-x86_64") || RunCommand("test -f " + firmware) != 0 ||
        RunCommand("test -d /usr/lib/grub/x86_64-efi") != 0)
        GTEST_SKIP() << "grub-mkrescue with x86_64-efi, qemu-system-x86_64 or ovmf missing";
    TempDir tmp;
    const std::string src = tmp.file("grub");
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(src + "/boot/grub") + " && printf '" +
                         "serial --unit=0 --speed=115200\\nterminal_output serial\\necho ORVANTA-UEFI-MARK\\nsleep 60\\n' > " +
                         ShellQuote(src + "/boot/grub/grub.cfg")),
              0);
    const std::string img = tmp.file("rescue.iso"), out = tmp.file("out.iso");
    ASSERT_EQ(RunCommand("grub-mkrescue -o " + ShellQuote(img) + " " + ShellQuote(src) + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(RunCommand("head -c 500000 /dev/urandom > " + ShellQuote(tmp.file("added.bin"))), 0);
    ASSERT_EQ(RunCommand(std::string(ORVANTA_CLI) + " edit " + ShellQuote(img) + " --add " +
                         ShellQuote(tmp.file("added.bin")) + " -o " + ShellQuote(out)),
              0);
    const std::string serial = tmp.file("serial.txt");
    const std::string script = "timeout 60 qemu-system-x86_64 -display none -nic none -m 256 -monitor none -bios " +
                               firmware + " -drive file=" + ShellQuote(out) + ",format=raw,snapshot=on -serial file:" +
                               ShellQuote(serial) + " >/dev/null 2>&1 & q=$!; for i in $(seq 1 100); do sleep 0.4; "
                               "grep -q ORVANTA-UEFI-MARK " + ShellQuote(serial) + " 2>/dev/null && break; done; "
                               "kill $q 2>/dev/null; wait $q 2>/dev/null; grep -q ORVANTA-UEFI-MARK " + ShellQuote(serial);
    EXPECT_EQ(RunCommand(script), 0) << CommandOutput("cat " + ShellQuote(serial));
}
