/*
 * Exercises the multi-boot menu of VeltoMultiBootImage. It checks the boot script and preview
 * built from the menu's items, and the mapping between key codes and key tags. It checks the .mbi
 * file written by SaveMenuFile and read back by LoadMenuFile and ReadItemData, including how cut
 * or damaged files are refused. It checks ApplyToImage and ApplyMenuFile, which put the script,
 * the menu program and each item's image into a VeltoISOControl document and make it bootable. The
 * helpers below build items into a menu and fetch its script, and the command line tests run the
 * same steps through the built tool.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/Fixtures.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "writer/ImageWriter.h"
#include "writer/VeltoMultiBootImage.h"

using namespace orv::test;
using namespace orv::writer;
using orv::isodoc::BootEmulation;
using orv::isodoc::VeltoISOControl;
using orv::isodoc::VeltoISONodeFile;
using orv::isodoc::VeltoISONodeObject;
using orv::isodoc::VeltoISONodeTree;

namespace {

// Key codes whose tags are a and b, as MultiBootKeys.Tags checks.
constexpr std::uint16_t kKeyA = 0x41, kKeyB = 0x42;

// The item is owned by menu.items through a unique_ptr, so the returned reference stays valid when
// later pushes grow the vector; tests keep it to set drive or take its address as the default.
_VELTO_BOOT_ITEM& addItem(VeltoMultiBootImage& menu, std::uint32_t kind, std::uint16_t key, const std::string& text) {
    auto item = std::make_unique<_VELTO_BOOT_ITEM>();
    item->bootKind = kind;
    item->hotKey = key;
    item->description = text;
    menu.items.push_back(std::move(item));
    return *menu.items.back();
}

// An image item marked fromLocalFile reads its bytes from imagePath when the menu is saved or
// applied, so a missing path only fails at that point.
_VELTO_BOOT_ITEM& addImage(VeltoMultiBootImage& menu, std::uint16_t key, const std::string& text,
                           const std::string& file) {
    _VELTO_BOOT_ITEM& item = addItem(menu, kBootImageFile, key, text);
    item.fromLocalFile = 1;
    item.imagePath = file;
    return item;
}

// BuildMenuScript reports a length one past the text, which counts the NUL that ApplyToImage
// writes after the script in mboot.mbt.
std::string script(const VeltoMultiBootImage& menu) {
    std::string text;
    std::size_t length = 0;
    EXPECT_EQ(menu.BuildMenuScript(text, length), 0u);
    EXPECT_EQ(length, text.size() + 1);
    return text;
}

// Every line, the last included, ends in CRLF, and an empty entry adds a blank line; so {"goto
// start", ""} ends the text with "goto start\r\n\r\n".
std::string joinLines(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

// A CRLF is put before the text so the first line matches too; a whole line must sit between two
// CRLFs, so "getkey" does not match inside "getkey 20 esc".
bool hasLine(const std::string& text, const std::string& line) {
    return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

// Deterministic bytes that step by 7 and wrap modulo 256, so a cut copy differs from the full one.
std::string sample(std::size_t size, std::uint8_t seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

void writeText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

VeltoISONodeObject* child(VeltoISONodeTree& dir, const std::string& name) { return dir.FindChild(name); }

// Little-endian read; the top byte is widened to uint32 first so shifting it by 24 cannot overflow
// int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// The default item is marked with "* " and its tag follows the 20-second wait in getkey. Labels
// count from 1, and the first item's image is run as 0.bin from the mboot folder. After each
// action the script waits for a key and returns to start.
TEST(MultiBootScript, ExampleMenuByteForByte) {
    VeltoMultiBootImage menu;
    menu.ResetMenu();
    menu.infoLines = {"Menu"};
    addImage(menu, kKeyA, "a) Setup", "/nowhere");
    addItem(menu, kBootReboot, kKeyB, "b) Reboot");
    menu.defaultItem = menu.items[0].get();
    const std::string expected =
        joinLines({":start", "cls", "print Menu", "print", "print", "print", "print                   * a) Setup",
                   "print                     b) Reboot", "print", "print Hit the key of choice:", "print", "print", "",
                   ":mainkey", "getkey 20 a", "onkey a goto label_1", "onkey b goto label_2", "goto mainkey",
                   ":label_1", "print a) Setup", "cd mboot", "run 0.bin", "getkey", "goto start", ":label_2",
                   "print b) Reboot", "reboot", "getkey", "goto start", ""});
    EXPECT_EQ(script(menu), expected);
}

// NewMenu frames the title with two 78-dash lines. With no items no label is written, and getkey
// falls back to esc.
TEST(MultiBootScript, NewMenuWithoutItems) {
    VeltoMultiBootImage menu;
    menu.NewMenu();
    ASSERT_EQ(menu.infoLines.size(), 3u);
    EXPECT_EQ(menu.infoLines[0], std::string(78, '-'));
    EXPECT_EQ(menu.infoLines[2], std::string(78, '-'));
    EXPECT_EQ(menu.infoLines[1].size(), 78u);
    EXPECT_EQ(menu.infoLines[1].rfind(" Multi-boot CD Main Menu", 0), 0u);
    EXPECT_EQ(menu.infoLines[1].find_first_not_of(' ', 24), std::string::npos) << "no address by default: blanks";
    const std::string s = script(menu);
    EXPECT_EQ(s, joinLines({":start", "cls"}) + "print " + menu.infoLines[0] + "\r\nprint " + menu.infoLines[1] +
                     "\r\nprint " + menu.infoLines[2] + "\r\n" +
                     joinLines({"print", "print", "print", "print", "print Hit the key of choice:", "print", "print",
                                "", ":mainkey", "getkey 20 esc", "goto mainkey", ""}));
    EXPECT_EQ(s.find("label_"), std::string::npos);

    // The address is placed at the right end of the 78-wide title line; a 100-character one is cut
    // so the title still starts the line and the width stays 78.
    menu.titleAddress = "www.example.org";
    menu.NewMenu();
    EXPECT_EQ(menu.infoLines[1].size(), 78u);
    EXPECT_TRUE(menu.infoLines[1].ends_with(" www.example.org"));
    menu.titleAddress = std::string(100, 'x');  // cut so the line stays 78 wide
    menu.NewMenu();
    EXPECT_EQ(menu.infoLines[1].size(), 78u);
    EXPECT_EQ(menu.infoLines[1].rfind(" Multi-boot CD Main Menu", 0), 0u);
}

// Labels and image file names follow the item's place among all items: the reboot item at place 0
// takes label_1 but no file, so the two images run 1.bin and 2.bin and no 0.bin appears.
TEST(MultiBootScript, ItemNumbersCountEveryItem) {
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addItem(menu, kBootReboot, kKeyA, "reboot");
    addImage(menu, kKeyB, "one", "/x");
    addImage(menu, 0x43, "two", "/y");
    const std::string s = script(menu);
    for (const char* l : {":label_1", ":label_2", ":label_3", "run 1.bin", "run 2.bin", "onkey c goto label_3"})
        EXPECT_TRUE(hasLine(s, l)) << l;
    EXPECT_FALSE(hasLine(s, "run 0.bin"));
    EXPECT_TRUE(s.ends_with("goto start\r\n\r\n"));
}

// The getkey line names the default item's key by its tag, for example 0x21 as pgup. A key without
// a tag or a missing default gives esc, and a menu that does not wait writes a bare getkey.
TEST(MultiBootScript, DefaultKeyWaitAndHelp) {
    struct Case {
        const char* what;
        std::uint16_t key;
        bool wait;
        bool isDefault;
        const char* line;
    };
    const Case cases[] = {
        {"F5", 0x74, true, true, "getkey 20 f5"},
        {"Page Up", 0x21, true, true, "getkey 20 pgup"},
        {"digit 7", 0x37, true, true, "getkey 20 7"},
        {"Insert", 0x2D, true, true, "getkey 20 -"},
        {"key without a tag", 0x2041, true, true, "getkey 20 esc"},
        {"no default item", 0x41, true, false, "getkey 20 esc"},
        {"no waiting", 0x74, false, true, "getkey"},
    };
    for (const auto& c : cases) {
        VeltoMultiBootImage menu;
        menu.NewMenu();
        menu.waitForKey = c.wait;
        auto& item = addItem(menu, kBootReboot, c.key, "x");
        if (c.isDefault) menu.defaultItem = &item;
        const std::string s = script(menu);
        EXPECT_TRUE(hasLine(s, c.line)) << c.what << "\n" << s;
        // 0x2041 has no tag of its own, yet the test expects its onkey line to use a.
        if (c.key == 0x2041) {
            EXPECT_TRUE(hasLine(s, "onkey a goto label_1")) << "an item without a tag waits for a";
        }
    }

    // With help enabled, F1 jumps to label_0, placed before the items. That block clears the
    // screen, prints each help line and returns to start after a key.
    VeltoMultiBootImage menu;
    menu.NewMenu();
    menu.helpLines = {"first help", "second help"};
    menu.helpEnabled = true;
    addItem(menu, kBootReboot, kKeyA, "x");
    const std::string s = script(menu);
    EXPECT_TRUE(hasLine(s, "print F1=Help"));
    EXPECT_NE(s.find(joinLines({"getkey 20 esc", "onkey f1 goto label_0", "onkey a goto label_1", "goto mainkey",
                                ":label_0", "cls", "print first help", "print second help", "getkey", "goto start",
                                ":label_1"})),
              std::string::npos)
        << s;
}

// Drive numbers are written in hexadecimal without leading zeros, so 0x80 becomes boot 80 and 1
// becomes boot 1.
TEST(MultiBootScript, DriveLines) {
    const std::pair<std::uint8_t, const char*> drives[] = {
        {0, "boot 0"}, {1, "boot 1"}, {0x80, "boot 80"}, {0x81, "boot 81"}, {0x83, "boot 83"}};
    for (const auto& [drive, line] : drives) {
        VeltoMultiBootImage menu;
        menu.NewMenu();
        addItem(menu, kBootDrive, kKeyA, "d").drive = drive;
        EXPECT_TRUE(hasLine(script(menu), line)) << line;
    }
}

// The preview lays out the same screen as the script's print lines without any commands, with
// non-default items indented by 20 blanks and the default by 18 plus "* ".
TEST(MultiBootScript, Preview) {
    VeltoMultiBootImage menu;
    menu.ResetMenu();
    menu.infoLines = {"Title"};
    addItem(menu, kBootReboot, kKeyA, "a) one");
    addItem(menu, kBootReboot, kKeyB, "b) two");
    menu.defaultItem = menu.items[1].get();
    std::string text;
    std::size_t length = 0;
    EXPECT_EQ(menu.BuildMenuPreview(text, length), 0u);
    EXPECT_EQ(text, joinLines({"Title", "", "", "", "                    a) one", "                  * b) two", "",
                               "Hit the key of choice:", "", ""}));
    // Once help lines exist, F1=Help follows the information lines in the preview, even though
    // helpEnabled is not set here.
    menu.helpLines = {"h"};
    menu.BuildMenuPreview(text, length);
    EXPECT_EQ(text.substr(0, 16), "Title\r\nF1=Help\r\n");
}

// F1–F12 are 0x70–0x7B, with 0x2000 adding the s prefix and 0x8000 the a prefix. Both 0x41 and
// 0x61 are named a, so KeyFromName need only give back some key with the same tag, not the same
// code.
TEST(MultiBootKeys, Tags) {
    const std::pair<std::uint16_t, const char*> keys[] = {
        {0x70, "f1"},    {0x7B, "f12"},   {0x2070, "sf1"}, {0x207B, "sf12"}, {0x8070, "af1"},  {0x807B, "af12"},
        {0x30, "0"},     {0x39, "9"},     {0x41, "a"},     {0x5A, "z"},      {0x61, "a"},      {0x6F, "o"},
        {0x2D, "-"},     {0x2E, "."},     {0x3D, "="},     {0x2C, ","},      {0x2F, "/"},      {0x1B, "esc"},
        {0x08, "bs"},    {0x09, "tab"},   {0x0D, "entr"},  {0x20, "spc"},    {0x24, "home"},   {0x26, "up"},
        {0x25, "left"},  {0x21, "pgup"},  {0x27, "right"}, {0x23, "end"},    {0x28, "down"},   {0x22, "pgdn"},
    };
    for (const auto& [key, tag] : keys) {
        std::string name;
        EXPECT_TRUE(VeltoMultiBootImage::KeyName(key, name)) << std::hex << key;
        EXPECT_EQ(name, tag) << std::hex << key;
        // The command line names keys by these tags; each gives a key with that tag.
        std::string back;
        ASSERT_TRUE(VeltoMultiBootImage::KeyName(VeltoMultiBootImage::KeyFromName(tag), back)) << tag;
        EXPECT_EQ(back, tag);
    }
    // Codes with no tag: zero, shift with a letter or digit, the step past F12 in each of the
    // three groups, and 0x90 and 0xBD.
    for (std::uint16_t key : {0x00, 0x2041, 0x70 + 12, 0x2070 + 12, 0x8070 + 12, 0x90, 0xBD, 0x2030}) {
        std::string name;
        EXPECT_FALSE(VeltoMultiBootImage::KeyName(key, name)) << std::hex << key;
    }
    // Unknown or malformed names, the empty one included, give key 0; f01 is refused even though
    // f1 is a tag.
    for (const char* bad : {"", "f0", "f13", "f01", "sf", "ctrl", "aa", "!"})
        EXPECT_EQ(VeltoMultiBootImage::KeyFromName(bad), 0) << bad;
}

// Moves that would leave the list or start past its end return false and change nothing.
// defaultItem points at the item, so moving or deleting other items only shifts DefaultIndex.
// Deleting the default item clears the pointer, so the script falls back to esc. A delete past the
// end is ignored.
TEST(MultiBootScript, DeleteAndMoveKeepTheDefaultWithItsItem) {
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addItem(menu, kBootReboot, kKeyA, "a");
    addItem(menu, kBootReboot, kKeyB, "b");
    addItem(menu, kBootReboot, 0x43, "c");
    menu.defaultItem = menu.items[0].get();
    EXPECT_FALSE(menu.MoveItem(0, -1));
    EXPECT_FALSE(menu.MoveItem(2, 1));
    EXPECT_FALSE(menu.MoveItem(5, 1));
    EXPECT_TRUE(menu.MoveItem(0, 1));
    EXPECT_EQ(menu.items[1]->description, "a");
    EXPECT_EQ(menu.DefaultIndex(), 1);
    EXPECT_TRUE(hasLine(script(menu), "print                   * a"));
    menu.DeleteItem(0);  // "b", not the default
    EXPECT_EQ(menu.DefaultIndex(), 0);
    menu.DeleteItem(0);  // the default
    EXPECT_EQ(menu.defaultItem, nullptr);
    EXPECT_EQ(menu.DefaultIndex(), -1);
    EXPECT_TRUE(hasLine(script(menu), "getkey 20 esc"));
    menu.DeleteItem(7);
    EXPECT_EQ(menu.items.size(), 1u);
}

// An image item shows its path until it has a stored data entry (dataIndex 0). Drives 0 and 1 are
// the A: and B: floppies, and 0x80 upward the hard disks by ordinal, so 0x82 is the 3rd.
TEST(MultiBootKeys, CommandTexts) {
    _VELTO_BOOT_ITEM item;
    item.imagePath = "/tmp/x.img";
    EXPECT_EQ(ItemCommandText(item), "Boot from /tmp/x.img");
    item.dataIndex = 0;
    EXPECT_EQ(ItemCommandText(item), "Boot from image file");
    item.bootKind = kBootDrive;
    const std::pair<std::uint8_t, const char*> drives[] = {{0, "Boot from A: floppy driver"},
                                                           {1, "Boot from B: floppy driver"},
                                                           {0x80, "Boot from 1st hard disk"},
                                                           {0x82, "Boot from 3rd hard disk"},
                                                           {0x83, "Boot from 4th hard disk"}};
    for (const auto& [d, text] : drives) {
        item.drive = d;
        EXPECT_EQ(ItemCommandText(item), text);
    }
    item.bootKind = kBootReboot;
    EXPECT_EQ(ItemCommandText(item), "Reboot");
}

// The expected bytes are built by hand. They start with a 32-byte signature, zero padded, and the
// version at 32. Offsets to the information lines, help lines, items and data table follow at 36,
// 40, 44 and 48, then the wait flag at 52 and the timeout at 56. Each text block is a count and
// then a length and bytes per line: 60+4+4+2 = 70 for Help, and 70+4+4+1 = 79 for the items.
TEST(MultiBootFile, LayoutByteForByte) {
    TempDir tmp;
    writeText(tmp.file("img"), "DISK");
    VeltoMultiBootImage menu;
    menu.ResetMenu();
    menu.infoLines = {"Hi"};
    menu.helpLines = {"H"};
    menu.timeoutSeconds = 7;
    addItem(menu, kBootDrive, 0x74, "d").drive = 0x81;
    addImage(menu, kKeyA, "im", tmp.file("img"));
    menu.defaultItem = menu.items[1].get();
    ASSERT_EQ(menu.SaveMenuFile(tmp.file("m.mbi")), 0u);

    Bytes expected(32, 0);
    std::memcpy(expected.data(), "Orvanta Mulit-Boot Image", 24);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto text = [&](const std::string& s) { expected.insert(expected.end(), s.begin(), s.end()); };
    u32(0x0004015F);
    u32(60), u32(70), u32(79), u32(126), u32(1), u32(7);
    u32(1), u32(2), text("Hi");                        // Information at 60
    u32(1), u32(1), text("H");                         // Help at 70
    u32(2);                                            // items at 79
    // Each item record starts with its length without those four bytes: 1+1+4+4+2+4+1 = 17 here.
    // Then come the default flag, the drive, the data index (-1 when none), a u32 that is 1 for
    // this drive item and 0 for the image item, the key in two bytes, and the description.
    // 83+21+22 puts the data table at 126.
    u32(17), expected.push_back(0), expected.push_back(0x81), u32(0xFFFFFFFF), u32(1);
    expected.push_back(0x74), expected.push_back(0), u32(1), text("d");
    u32(18), expected.push_back(1), expected.push_back(0), u32(0), u32(0);
    expected.push_back(0x41), expected.push_back(0), u32(2), text("im");
    u32(1), u32(134);                                  // data table at 126
    u32(4), text("DISK");                              // entry 0 at 134
    EXPECT_EQ(ReadFile(tmp.file("m.mbi")), expected);

    // Loading turns the image item's file into stored data: dataIndex 0, with no path and
    // fromLocalFile cleared, while the drive item keeps dataIndex -1.
    VeltoMultiBootImage back;
    ASSERT_EQ(back.LoadMenuFile(tmp.file("m.mbi")), 0u);
    EXPECT_EQ(back.menuFileName, tmp.file("m.mbi"));
    EXPECT_EQ(back.infoLines, menu.infoLines);
    EXPECT_EQ(back.helpLines, menu.helpLines);
    EXPECT_TRUE(back.helpEnabled);
    EXPECT_TRUE(back.waitForKey);
    EXPECT_EQ(back.timeoutSeconds, 7u);
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.defaultItem, back.items[1].get());
    EXPECT_EQ(back.items[0]->dataIndex, -1);
    EXPECT_EQ(back.items[0]->drive, 0x81);
    EXPECT_EQ(back.items[0]->hotKey, 0x74);
    EXPECT_EQ(back.items[1]->dataIndex, 0);
    EXPECT_EQ(back.items[1]->imagePath, "");
    EXPECT_EQ(back.items[1]->fromLocalFile, 0);
    EXPECT_EQ(script(back), script(menu));
    Bytes data;
    // ReadItemData takes a data table index, not an item index; the table holds one entry, so 1
    // and -1 give kNoItemData.
    EXPECT_EQ(back.ReadItemData(0, data), 0u);
    EXPECT_EQ(std::string(data.begin(), data.end()), "DISK");
    EXPECT_EQ(back.ReadItemData(1, data), kNoItemData);
    EXPECT_EQ(back.ReadItemData(-1, data), kNoItemData);

    // Saved again over itself: the stored image is read from the old file
    // while the new one is written, then the new one takes its place.
    back.items[0]->description = "changed";
    // The saved file still holds DISK even though its source is the file being replaced.
    ASSERT_EQ(back.SaveMenuFile(tmp.file("m.mbi")), 0u);
    ASSERT_EQ(back.LoadMenuFile(tmp.file("m.mbi")), 0u);
    EXPECT_EQ(back.items[0]->description, "changed");
    EXPECT_EQ(back.ReadItemData(0, data), 0u);
    EXPECT_EQ(std::string(data.begin(), data.end()), "DISK");
    // Only img and m.mbi remain in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 2) << "no temporary left";
}

TEST(MultiBootFile, NoWaitAndDefaultFlagsWhenLoaded) {
    TempDir tmp;
    VeltoMultiBootImage menu;
    menu.NewMenu();
    menu.waitForKey = false;
    menu.timeoutSeconds = 99;
    addItem(menu, kBootReboot, kKeyA, "a");
    addItem(menu, kBootReboot, kKeyB, "b");
    ASSERT_EQ(menu.SaveMenuFile(tmp.file("m.mbi")), 0u);
    Bytes b = ReadFile(tmp.file("m.mbi"));
    // Offset 52 holds the wait flag, 0 here, while the timeout of 99 is still stored and read
    // back.
    EXPECT_EQ(le32(b, 52), 0u);
    // Two items flagged as default: the last one wins.
    const std::uint32_t items = le32(b, 44);
    // items+4 is the first record's length field, and the default flag byte follows it; the second
    // record starts 4+17 bytes later for a one-byte description.
    b[items + 4 + 4] = 1;
    b[items + 4 + 21 + 4] = 1;
    WriteFile(tmp.file("m.mbi"), b);
    VeltoMultiBootImage back;
    ASSERT_EQ(back.LoadMenuFile(tmp.file("m.mbi")), 0u);
    EXPECT_FALSE(back.waitForKey);
    EXPECT_EQ(back.timeoutSeconds, 99u);
    EXPECT_EQ(back.defaultItem, back.items[1].get());
    EXPECT_TRUE(hasLine(script(back), "getkey"));
}

// An image of exactly kMaxItemImageBytes is stored and read back whole; one byte more fails with
// FileTooLarge.
TEST(MultiBootFile, TwentyMebibyteLimit) {
    TempDir tmp;
    WriteFile(tmp.file("exact.img"), Bytes(kMaxItemImageBytes, 0x5A));
    WriteFile(tmp.file("over.img"), Bytes(kMaxItemImageBytes + 1, 0x5A));
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addImage(menu, kKeyA, "a", tmp.file("exact.img"));
    ASSERT_EQ(menu.SaveMenuFile(tmp.file("ok.mbi")), 0u);
    VeltoMultiBootImage back;
    ASSERT_EQ(back.LoadMenuFile(tmp.file("ok.mbi")), 0u);
    Bytes data;
    ASSERT_EQ(back.ReadItemData(0, data), 0u);
    EXPECT_EQ(data.size(), kMaxItemImageBytes);

    menu.items[0]->imagePath = tmp.file("over.img");
    EXPECT_EQ(menu.SaveMenuFile(tmp.file("over.mbi")), orv::code(orv::Result::FileTooLarge));
    // The failed save leaves no file behind, and an existing file is kept byte for byte.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("over.mbi")));
    // An existing file is left as it was.
    const Bytes before = ReadFile(tmp.file("ok.mbi"));
    EXPECT_EQ(menu.SaveMenuFile(tmp.file("ok.mbi")), orv::code(orv::Result::FileTooLarge));
    EXPECT_EQ(ReadFile(tmp.file("ok.mbi")), before);
    // Three files remain: exact.img, over.img and ok.mbi.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 3) << "no temporary left";
}

// Each item source that cannot be read fails with CantOpenFile: a missing local file, an item from
// the image with no source node, and a data index on a menu never loaded from a file. A folder
// that does not exist gives code 21.
TEST(MultiBootFile, SaveFailures) {
    TempDir tmp;
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addImage(menu, kKeyA, "a", tmp.file("missing.img"));
    EXPECT_EQ(menu.SaveMenuFile(tmp.file("m.mbi")), orv::code(orv::Result::CantOpenFile));
    menu.items[0]->fromLocalFile = 0;  // from the current image, without a node
    EXPECT_EQ(menu.SaveMenuFile(tmp.file("m.mbi")), orv::code(orv::Result::CantOpenFile));
    menu.items[0]->dataIndex = 0;  // stored, but no file was loaded
    EXPECT_EQ(menu.SaveMenuFile(tmp.file("m.mbi")), orv::code(orv::Result::CantOpenFile));
    EXPECT_EQ(menu.SaveMenuFile(tmp.file("no/such/folder/m.mbi")), 21u);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("m.mbi")));
}

// The version 0x0004015F written by SaveMenuFile is accepted, as is an older one, but 0x00040160
// is refused. The signature is compared with case, and a NUL must end it within bytes 24–31; bytes
// after that NUL are ignored. menuFileName is set only when the load succeeds.
TEST(MultiBootFile, VersionAndSignature) {
    TempDir tmp;
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addItem(menu, kBootReboot, kKeyA, "a");
    ASSERT_EQ(menu.SaveMenuFile(tmp.file("m.mbi")), 0u);
    const Bytes good = ReadFile(tmp.file("m.mbi"));
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        std::uint32_t load;
    };
    const Case cases[] = {
        {"version 00040160h", [](Bytes& b) { put32(b, 32, 0x00040160); }, kMenuFileInvalid},
        {"an older version", [](Bytes& b) { put32(b, 32, 0x00030000); }, 0},
        {"signature in other case", [](Bytes& b) { b[0] = 'o'; }, kMenuFileInvalid},
        {"signature without its terminator", [](Bytes& b) { std::memset(b.data() + 24, 'x', 8); }, kMenuFileInvalid},
        {"junk after the terminator", [](Bytes& b) { b[30] = 'x'; }, 0},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        c.change(b);
        WriteFile(tmp.file("c.mbi"), b);
        VeltoMultiBootImage back;
        EXPECT_EQ(back.LoadMenuFile(tmp.file("c.mbi")), c.load) << c.what;
        EXPECT_EQ(back.menuFileName.empty(), c.load != 0) << c.what;
    }
    VeltoMultiBootImage back;
    EXPECT_EQ(back.LoadMenuFile(tmp.file("none.mbi")), orv::code(orv::Result::CantOpenFile));
}

// A 3000-byte image plus a reboot item and help text gives a file with a data table to cut into.
TEST(MultiBootFile, TruncatedAndLyingFiles) {
    TempDir tmp;
    WriteFile(tmp.file("img"), Bytes(3000, 7));
    VeltoMultiBootImage menu;
    menu.NewMenu();
    menu.helpLines = {"help"};
    addImage(menu, kKeyA, "a", tmp.file("img"));
    addItem(menu, kBootReboot, kKeyB, "b");
    ASSERT_EQ(menu.SaveMenuFile(tmp.file("m.mbi")), 0u);
    const Bytes good = ReadFile(tmp.file("m.mbi"));
    const std::uint32_t dataAt = le32(good, 48);

    // Every cut before the data table spoils the menu; cuts inside the data
    // spoil only the item's data.
    std::vector<std::size_t> cuts;
    // Every length up to 16 bytes past the start of the data table, plus three cuts inside or at
    // the end of the image data.
    for (std::size_t n = 0; n < dataAt + 16; ++n) cuts.push_back(n);
    for (std::size_t n : {good.size() / 2, good.size() - 2, good.size() - 1}) cuts.push_back(n);
    for (std::size_t n : cuts) {
        WriteFile(tmp.file("c.mbi"), Bytes(good.begin(), good.begin() + n));
        VeltoMultiBootImage back;
        const std::uint32_t rc = back.LoadMenuFile(tmp.file("c.mbi"));
        // A cut before the data table loses part of the menu, so the load is refused. From the
        // table's start on, the menu loads and only ReadItemData fails, leaving data empty.
        if (n < dataAt) {
            ASSERT_EQ(rc, kMenuFileInvalid) << n;
            EXPECT_TRUE(back.menuFileName.empty());
            continue;
        }
        ASSERT_EQ(rc, 0u) << n;
        Bytes data;
        EXPECT_EQ(back.ReadItemData(0, data), kMenuFileInvalid) << n;
        EXPECT_TRUE(data.empty());
    }

    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        std::uint32_t load, data;
        std::int32_t index = 0;
    };
    const std::uint32_t items = le32(good, 44);
    // Counts and lengths too large for the file are refused at load, while a bad data table only
    // makes ReadItemData fail. A data count of 4 billion still lets entry 0 be read, since its
    // offset slot lies inside the file, but index 0x7FFFFFFF points past the end. Index 1 of a
    // one-entry table, or a count of 0, gives kNoItemData. A length of 3001 runs one byte past the
    // 3000 stored.
    const Case cases[] = {
        {"Information count of 4 billion", [](Bytes& b) { put32(b, 60, 0xFFFFFFFF); }, kMenuFileInvalid, 0},
        {"line length of 4 billion", [](Bytes& b) { put32(b, 64, 0xFFFFFFF0); }, kMenuFileInvalid, 0},
        {"Help offset past the end", [](Bytes& b) { put32(b, 40, 0x7FFFFFFF); }, kMenuFileInvalid, 0},
        {"item count of 4 billion", [&](Bytes& b) { put32(b, items, 0xFFFFFFFF); }, kMenuFileInvalid, 0},
        {"description length of 4 billion", [&](Bytes& b) { put32(b, items + 4 + 16, 0xFFFFFFFF); },
         kMenuFileInvalid, 0},
        {"data count of 4 billion, entry 0", [&](Bytes& b) { put32(b, dataAt, 0xFFFFFFFF); }, 0, 0},
        {"data count of 4 billion, offset read past the end", [&](Bytes& b) { put32(b, dataAt, 0xFFFFFFFF); }, 0,
         kMenuFileInvalid, 0x7FFFFFFF},
        {"index past the count", [](Bytes&) {}, 0, kNoItemData, 1},
        {"data count 0", [&](Bytes& b) { put32(b, dataAt, 0); }, 0, kNoItemData},
        {"data offset past the end", [&](Bytes& b) { put32(b, dataAt + 4, 0xFFFFFF00); }, 0, kMenuFileInvalid},
        {"data length of 4 billion",
         [&](Bytes& b) { put32(b, le32(b, dataAt + 4), 0xFFFFFFFF); }, 0, kMenuFileInvalid},
        {"data length one past the end", [&](Bytes& b) { put32(b, le32(b, dataAt + 4), 3001); }, 0, kMenuFileInvalid},
        {"data table past the end", [](Bytes& b) { put32(b, 48, 0xFFFFFFF0); }, 0, kMenuFileInvalid},
    };
    for (const auto& c : cases) {
        Bytes b = good;
        c.change(b);
        WriteFile(tmp.file("c.mbi"), b);
        VeltoMultiBootImage back;
        EXPECT_EQ(back.LoadMenuFile(tmp.file("c.mbi")), c.load) << c.what;
        if (c.load) continue;
        Bytes data;
        EXPECT_EQ(back.ReadItemData(c.index, data), c.data) << c.what;
    }
}

// A 1500-byte description is stored cut to 1023 bytes; the second record is still found because
// the reader skips by the record length.
TEST(MultiBootFile, LongDescriptionIsCutAndTheNextRecordFollows) {
    TempDir tmp;
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addItem(menu, kBootReboot, kKeyA, sample(1500, 'a'));
    addItem(menu, kBootReboot, kKeyB, "after");
    ASSERT_EQ(menu.SaveMenuFile(tmp.file("m.mbi")), 0u);
    VeltoMultiBootImage back;
    ASSERT_EQ(back.LoadMenuFile(tmp.file("m.mbi")), 0u);
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[0]->description, sample(1500, 'a').substr(0, 1023));
    EXPECT_EQ(back.items[1]->description, "after");
    EXPECT_EQ(back.items[1]->hotKey, kKeyB);

    // A record length that points back into the description is a damaged file.
    Bytes b = ReadFile(tmp.file("m.mbi"));
    // A record length of 20 ends before the description does, and the load refuses it.
    put32(b, le32(b, 44) + 4, 20);
    WriteFile(tmp.file("m.mbi"), b);
    EXPECT_EQ(back.LoadMenuFile(tmp.file("m.mbi")), kMenuFileInvalid);
}

namespace {

// A fresh document with a temporary folder for applied files; showError only collects messages, so
// tests can count them.
struct Applied {
    TempDir tmp;
    VeltoISOControl doc;
    std::vector<std::string> errors;
    MultiBootApplyContext ctx;
    Applied() {
        EXPECT_EQ(doc.New(), 0u);
        ctx.tempFolder = tmp.path();
        ctx.showError = [this](const std::string& e) { errors.push_back(e); };
    }
    VeltoISONodeTree& root() { return *doc.root; }
    // Reads a file node whole; a null or directory node fails the expectation and yields an empty
    // string.
    std::string data(VeltoISONodeObject* node) {
        EXPECT_TRUE(node && !node->IsDirectory());
        if (!node || node->IsDirectory()) return {};
        auto* f = static_cast<VeltoISONodeFile*>(node);
        std::string out(f->size, '\0');
        EXPECT_EQ(f->ReadData(reinterpret_cast<std::uint8_t*>(out.data()), 0, static_cast<std::uint32_t>(f->size)),
                  0u);
        return out;
    }
};

}  // namespace

// With no items only mboot.mbt (the script plus its NUL) and mboot.bin (the menu program) are
// added, with no mboot folder. The boot entry uses no emulation at segment 0x7C0 with 4 sectors,
// from a 2048-byte loader the size of CdLoaderProgram; the menu program fits in 64 KiB.
TEST(MultiBootApply, EmptyMenu) {
    Applied a;
    VeltoMultiBootImage menu;
    menu.NewMenu();
    ASSERT_EQ(ApplyToImage(a.doc, menu, a.ctx), 0u);
    EXPECT_TRUE(a.errors.empty());
    const std::string mbt = a.data(child(a.root(), "mboot.mbt"));
    std::string s;
    std::size_t length;
    menu.BuildMenuScript(s, length);
    EXPECT_EQ(mbt, s + std::string(1, '\0'));
    EXPECT_TRUE(mbt.ends_with(std::string("\r\n\r\n") + '\0'));
    EXPECT_NE(mbt.find("getkey 20 esc\r\ngoto mainkey\r\n"), std::string::npos);
    const BootProgram program = MenuProgram();
    EXPECT_EQ(a.data(child(a.root(), "mboot.bin")), std::string(reinterpret_cast<const char*>(program.bytes),
                                                                 program.size));
    EXPECT_EQ(child(a.root(), "mboot"), nullptr) << "no folder without image items";
    EXPECT_TRUE(a.doc.IsBootable());
    EXPECT_EQ(a.doc.boot.emulation, BootEmulation::None);
    EXPECT_EQ(a.doc.boot.loadSegment, 0x7C0);
    EXPECT_EQ(a.doc.boot.sectorCount, 4);
    EXPECT_EQ(a.doc.boot.imageFileSize, 2048u);
    EXPECT_EQ(CdLoaderProgram().size, 2048u);
    EXPECT_LE(program.size, 65536u);
}

// Four sources: stored data loaded from s.mbi, a reboot item, a local file and a node already in
// the image. Files are named by item place, so the reboot at place 1 leaves 1.bin out.
TEST(MultiBootApply, ItemsFromEverySourceAndApplyingTwice) {
    Applied a;
    writeText(a.tmp.file("local.img"), "LOCAL");
    writeText(a.tmp.file("other.img"), "OTHER");
    writeText(a.tmp.file("inimage.img"), "IN IMAGE");
    ASSERT_EQ(a.root().AddFromDiskPath(a.tmp.file("inimage.img")), 0u);
    auto* node = static_cast<VeltoISONodeFile*>(child(a.root(), "inimage.img"));
    ASSERT_NE(node, nullptr);

    // A stored item: saved into a menu file and loaded from it.
    VeltoMultiBootImage stored;
    stored.NewMenu();
    addImage(stored, kKeyA, "stored", a.tmp.file("other.img"));
    ASSERT_EQ(stored.SaveMenuFile(a.tmp.file("s.mbi")), 0u);
    VeltoMultiBootImage menu;
    ASSERT_EQ(menu.LoadMenuFile(a.tmp.file("s.mbi")), 0u);
    addItem(menu, kBootReboot, kKeyB, "reboot");
    addImage(menu, 0x43, "local", a.tmp.file("local.img"));
    auto& fromImage = addItem(menu, kBootImageFile, 0x44, "from the image");
    fromImage.sourceNode = node;
    fromImage.imagePath = "/inimage.img";

    // A second apply replaces the files it wrote before: the folder still holds three and the root
    // four.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(ApplyToImage(a.doc, menu, a.ctx), 0u) << round;
        EXPECT_TRUE(a.errors.empty());
        auto* folder = child(a.root(), "mboot");
        ASSERT_TRUE(folder && folder->IsDirectory());
        auto& dir = static_cast<VeltoISONodeTree&>(*folder);
        EXPECT_EQ(dir.Children().size(), 3u) << round;
        EXPECT_EQ(a.data(child(dir, "0.bin")), "OTHER");
        EXPECT_EQ(child(dir, "1.bin"), nullptr);
        EXPECT_EQ(a.data(child(dir, "2.bin")), "LOCAL");
        EXPECT_EQ(a.data(child(dir, "3.bin")), "IN IMAGE");
        // inimage.img, mboot, mboot.mbt, mboot.bin: nothing doubled.
        EXPECT_EQ(a.root().Children().size(), 4u) << round;
    }
    EXPECT_TRUE(hasLine(a.data(child(a.root(), "mboot.mbt")), "run 3.bin"));

    // Saved and opened again, the image holds the same files.
    ASSERT_EQ(orv::writer::SaveAs(a.doc, a.tmp.file("out.iso"), nullptr, nullptr), 0u);
    VeltoISOControl again;
    ASSERT_EQ(again.Open(a.tmp.file("out.iso"), false), 0u);
    auto* dir = static_cast<VeltoISONodeTree*>(child(*again.root, "mboot"));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(a.data(child(*dir, "2.bin")), "LOCAL");
    EXPECT_TRUE(again.IsBootable());
}

// Nothing is written and the document does not become bootable. The missing file produces the one
// message counted here.
TEST(MultiBootApply, AFailingItemStopsBeforeTheScript) {
    Applied a;
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addImage(menu, kKeyA, "missing", a.tmp.file("missing.img"));
    addItem(menu, kBootImageFile, kKeyB, "no node");
    EXPECT_NE(ApplyToImage(a.doc, menu, a.ctx), 0u);
    EXPECT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(child(a.root(), "mboot.mbt"), nullptr);
    EXPECT_FALSE(a.doc.IsBootable());

    // With the missing file gone, the item with neither a node nor a file still fails with
    // CantOpenFile before any script is written.
    menu.items.erase(menu.items.begin());
    EXPECT_EQ(ApplyToImage(a.doc, menu, a.ctx), orv::code(orv::Result::CantOpenFile));
    EXPECT_EQ(child(a.root(), "mboot.mbt"), nullptr);
}

// When a file already takes the name mboot, the item images go into the root instead.
TEST(MultiBootApply, MbootNameTakenByAFile) {
    Applied a;
    writeText(a.tmp.file("mboot"), "a file named mboot");
    writeText(a.tmp.file("x.img"), "X");
    ASSERT_EQ(a.root().AddFromDiskPath(a.tmp.file("mboot")), 0u);
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addImage(menu, kKeyA, "x", a.tmp.file("x.img"));
    ASSERT_EQ(ApplyToImage(a.doc, menu, a.ctx), 0u);
    EXPECT_EQ(a.data(child(a.root(), "0.bin")), "X") << "the root serves as the folder";
}

// A file of 100 zero bytes and a missing file are each refused with their own code and one
// message, and neither changes the document.
TEST(MultiBootApply, FromAMenuFile) {
    Applied a;
    writeText(a.tmp.file("x.img"), "X");
    VeltoMultiBootImage menu;
    menu.NewMenu();
    addImage(menu, kKeyA, "x", a.tmp.file("x.img"));
    ASSERT_EQ(menu.SaveMenuFile(a.tmp.file("m.mbi")), 0u);
    WriteFile(a.tmp.file("bad.mbi"), Bytes(100, 0));

    EXPECT_EQ(ApplyMenuFile(a.doc, a.tmp.file("bad.mbi"), a.ctx), kMenuFileInvalid);
    EXPECT_EQ(ApplyMenuFile(a.doc, a.tmp.file("none.mbi"), a.ctx), orv::code(orv::Result::CantOpenFile));
    EXPECT_EQ(a.errors.size(), 2u);
    EXPECT_FALSE(a.doc.IsBootable());
    EXPECT_EQ(a.root().Children().size(), 0u);

    ASSERT_EQ(ApplyMenuFile(a.doc, a.tmp.file("m.mbi"), a.ctx), 0u);
    auto* dir = static_cast<VeltoISONodeTree*>(child(a.root(), "mboot"));
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(a.data(child(*dir, "0.bin")), "X");
    EXPECT_TRUE(a.doc.IsBootable());
}

// --default counts from 1, so 2 marks Disk. show prints the marker, description, key tag and
// command text; drive 83 is read as 0x83, the 4th hard disk. The timeout of 5 replaces 20 in
// getkey. edit --multiboot applies the menu to a copy of a built image.
TEST(MultiBootCommandLine, CreateShowScriptAndEdit) {
    TempDir tmp;
    WriteFile(tmp.file("f.img"), Bytes(1474560, 0xF6));
    const std::string cli = ShellQuote(ORVANTA_CLI);
    ASSERT_EQ(RunCommand(cli + " multiboot create " + ShellQuote(tmp.file("m.mbi")) +
                         " --info Title --timeout 5 --default 2 --item-image f5 " + ShellQuote(tmp.file("f.img")) +
                         " 'Floppy' --item-drive pgup 83 'Disk' --item-reboot 7 'Again'"),
              0);
    std::string out;
    ASSERT_EQ(RunCommand(cli + " multiboot show " + ShellQuote(tmp.file("m.mbi")), &out), 0);
    EXPECT_NE(out.find("  Floppy\tf5\tBoot from image file\n"), std::string::npos) << out;
    EXPECT_NE(out.find("* Disk\tpgup\tBoot from 4th hard disk\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Again\t7\tReboot\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Wait for: 5 seconds"), std::string::npos) << out;
    out.clear();
    ASSERT_EQ(RunCommand(cli + " multiboot script " + ShellQuote(tmp.file("m.mbi")), &out), 0);
    VeltoMultiBootImage menu;
    ASSERT_EQ(menu.LoadMenuFile(tmp.file("m.mbi")), 0u);
    EXPECT_EQ(out, script(menu));
    EXPECT_TRUE(hasLine(out, "getkey 5 pgup"));
    EXPECT_TRUE(hasLine(out, "print Title"));
    EXPECT_TRUE(hasLine(out, "boot 83"));

    ASSERT_EQ(RunCommand(cli + " build -o " + ShellQuote(tmp.file("base.iso")) + " " + ShellQuote(tmp.file("f.img")) +
                         " >/dev/null"),
              0);
    ASSERT_EQ(RunCommand(cli + " edit " + ShellQuote(tmp.file("base.iso")) + " --multiboot " +
                         ShellQuote(tmp.file("m.mbi")) + " -o " + ShellQuote(tmp.file("mb.iso"))),
              0);
    out.clear();
    ASSERT_EQ(RunCommand(cli + " ls -R " + ShellQuote(tmp.file("mb.iso")), &out), 0);
    for (const char* f : {"/mboot/0.bin", "/mboot.mbt", "/mboot.bin", "/f.img"})
        EXPECT_NE(out.find(f), std::string::npos) << f << "\n" << out;
    out.clear();
    ASSERT_EQ(RunCommand(cli + " info " + ShellQuote(tmp.file("mb.iso")), &out), 0);
    EXPECT_NE(out.find("boot_emulation: none"), std::string::npos) << out;
    EXPECT_NE(out.find("boot_load_segment: 7C0"), std::string::npos) << out;
    EXPECT_NE(out.find("boot_sector_count: 4"), std::string::npos) << out;
}

// Usage errors exit with 2, files that cannot be read or are damaged with 1. A --default of 0, or
// 2 with only one item, is refused, as are --timeout with --no-wait, an empty description and an
// image item with too few arguments. bad.mbi has 59 bytes, one short of the 60-byte header.
TEST(MultiBootCommandLine, BadInput) {
    TempDir tmp;
    const std::string cli = ShellQuote(ORVANTA_CLI);
    const std::string out = ShellQuote(tmp.file("m.mbi"));
    struct Case {
        const char* args;
        int exit;
    };
    const Case cases[] = {
        {"", 2},
        {"frobnicate", 2},
        {"create", 2},
        {"create OUT --item-reboot nokey x", 2},
        {"create OUT --item-drive a c x", 2},
        {"create OUT --item-reboot a ''", 2},
        {"create OUT --item-reboot a x --default 2", 2},
        {"create OUT --item-reboot a x --default 0", 2},
        {"create OUT --timeout 5 --no-wait --item-reboot a x", 2},
        {"create OUT --item-image a", 2},
        {"create OUT --item-image a /no/such/file x", 1},
        {"show", 2},
        {"show /no/such.mbi", 1},
        {"script BAD", 1},
        {"show BAD", 1},
    };
    WriteFile(tmp.file("bad.mbi"), Bytes(59, 0));
    for (const auto& c : cases) {
        std::string args = c.args;
        // Each placeholder is replaced once where it occurs, with the quoted path.
        for (auto [from, to] : {std::pair<std::string, std::string>{"OUT", out}, {"BAD", ShellQuote(tmp.file("bad.mbi"))}})
            if (auto at = args.find(from); at != std::string::npos) args.replace(at, from.size(), to);
        EXPECT_EQ(RunCommand(cli + " multiboot " + args + " 2>/dev/null"), c.exit) << c.args;
    }
    // None of the refused create commands leaves an output file.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("m.mbi")));
    // A damaged menu file given to edit: refused, nothing saved.
    WriteFile(tmp.file("f"), Bytes(10, 1));
    ASSERT_EQ(RunCommand(cli + " build -o " + ShellQuote(tmp.file("base.iso")) + " " + ShellQuote(tmp.file("f")) +
                         " >/dev/null"),
              0);
    // Given the damaged menu file, edit names it in its message and writes no output image.
    const std::string edit = CommandOutput(cli + " edit " + ShellQuote(tmp.file("base.iso")) + " --multiboot " +
                                           ShellQuote(tmp.file("bad.mbi")) + " -o " + ShellQuote(tmp.file("o.iso")));
    EXPECT_NE(edit.find("bad.mbi: not a multi-boot image file, or a damaged one"), std::string::npos) << edit;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("o.iso")));
    EXPECT_NE(CommandOutput(cli + " multiboot show " + ShellQuote(tmp.file("bad.mbi"))).find("damaged"),
              std::string::npos);
}
