/*
 * Reads, edits and saves a multi-boot menu and turns it into a boot menu script and a screen
 * preview. A menu file opens with a 32-byte zero-padded signature and seven little-endian 32-bit
 * fields: version, the absolute offsets of the info lines, help lines, item records and image
 * table, the wait flag and the timeout. MenuReader checks every field against the file's length,
 * and LoadMenuFile and ReadItemData build on it through readHeader. Stored boot images are read
 * again from menuFileName, so items with a data index depend on a successful LoadMenuFile.
 * SaveMenuFile copies those images into a temporary file before it replaces the target.
 */
#include "writer/VeltoMultiBootImage.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISONode.h"
#include "platform/HostCleanup.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"

namespace orv::writer {
namespace {

using platform::HostFile;

constexpr std::uint32_t kCantOpen = code(Result::CantOpenFile);
constexpr std::uint32_t kCantCreate = 21;
constexpr std::uint32_t kTooLarge = code(Result::FileTooLarge);

// Header field offsets.
constexpr std::size_t kVersionAt = 32, kInfoAt = 36, kHelpAt = 40, kItemsAt = 44, kDataAt = 48, kWaitAt = 52,
                      kTimeoutAt = 56;
// The signature fills the first 32 bytes, which is why the version field sits at offset 32;
// headerBytes builds 32 + 7×4 = 60 bytes.
constexpr std::size_t kSignatureBytes = 32;
// Bytes of an item record after its length field, without the description.
constexpr std::uint32_t kItemFixedBytes = 16;

// A key name and its code. KeyName searches by code and takes the first matching row; KeyFromName
// searches by tag.
struct KeyTag {
    const char* tag;
    std::uint16_t value;
};
// In the order they are searched: the first row with a value gives its tag.
constexpr std::array<KeyTag, 18> kKeyTable = {{
    {"-", 0x2D},    {"=", 0x3D},    {",", 0x2C},     {".", 0x2E},  {"/", 0x2F},    {"esc", 0x1B},
    {"bs", 0x08},   {"tab", 0x09},  {"entr", 0x0D},  {"spc", 0x20}, {"home", 0x24}, {"up", 0x26},
    {"left", 0x25}, {"pgup", 0x21}, {"right", 0x27}, {"end", 0x23}, {"down", 0x28}, {"pgdn", 0x22},
}};
// Function keys, alone, with Shift and with Alt.
constexpr std::array<std::pair<const char*, std::uint16_t>, 3> kFunctionKeys = {{
    {"f", 0x70}, {"sf", 0x2070}, {"af", 0x8070}}};

// Little-endian decode. p[3] is widened before the 24-bit shift so that a high byte cannot land in
// an int's sign bit; the bytes 01 02 00 00 give 0x0201.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Appends the value as four little-endian bytes; put32At writes the same bytes in place, for a
// length prefix kept outside a growing buffer.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32At(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads a menu file field by field; every length is checked against what
// the file still holds before anything is allocated for it.
class MenuReader {
public:
    // The length is taken once. remaining() gives 0 after a seek past the end, so every later read
    // fails instead of the subtraction wrapping.
    explicit MenuReader(HostFile& f) : m_file(f), m_length(f.length()) {}
    std::uint64_t remaining() const { return m_pos <= m_length ? m_length - m_pos : 0; }
    std::uint64_t position() const { return m_pos; }
    // seek accepts any position; the bounds are checked by the next read.
    void seek(std::uint64_t pos) { m_pos = pos; }
    // On a short file or a short read it returns false and leaves the position where it was.
    bool bytes(void* out, std::size_t n) {
        if (n > remaining()) return false;
        if (m_file.readAt(m_pos, out, n) != n) return false;
        m_pos += n;
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::uint8_t b[4];
        if (!bytes(b, 4)) return false;
        v = le32(b);
        return true;
    }
    bool u16(std::uint16_t& v) {
        std::uint8_t b[2];
        if (!bytes(b, 2)) return false;
        v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool u8(std::uint8_t& v) { return bytes(&v, 1); }
    // The length is checked before resize, so a huge length field never causes an allocation
    // larger than the file.
    bool text(std::size_t n, std::string& out) {
        if (n > remaining()) return false;
        out.resize(n);
        return bytes(out.data(), n);
    }
    // A list of texts: a count, then a length and the characters of each.
    bool lines(std::vector<std::string>& out) {
        std::uint32_t count;
        if (!u32(count)) return false;
        // For example, with 100 bytes left at most 25 lines can exist. Lines are appended to out,
        // which the callers have already emptied.
        if (count > remaining() / 4) return false;  // each line takes at least its length field
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t n;
            std::string line;
            if (!u32(n) || !text(n, line)) return false;
            out.push_back(std::move(line));
        }
        return true;
    }

private:
    HostFile& m_file;
    std::uint64_t m_length;
    std::uint64_t m_pos = 0;
};

// Every offset is an absolute position in the menu file.
struct Header {
    std::uint32_t infoAt = 0, helpAt = 0, itemsAt = 0, dataAt = 0, wait = 0, timeout = 0;
};

// Seeks to 0 itself, so it works on a reader left at any position.
bool readHeader(MenuReader& r, Header& h) {
    std::uint8_t b[kMenuHeaderSize];
    r.seek(0);
    if (!r.bytes(b, sizeof b)) return false;
    // The signature is compared as the zero-terminated text it holds.
    if (std::memchr(b, 0, kSignatureBytes) == nullptr) return false;
    // The memchr check above guarantees that strcmp stops inside the 32 signature bytes.
    if (std::strcmp(reinterpret_cast<const char*>(b), kMenuSignature) != 0) return false;
    // A file of an equal or older version is accepted; a newer one is rejected.
    if (le32(b + kVersionAt) > kMenuVersion) return false;
    h.infoAt = le32(b + kInfoAt);
    h.helpAt = le32(b + kHelpAt);
    h.itemsAt = le32(b + kItemsAt);
    h.dataAt = le32(b + kDataAt);
    h.wait = le32(b + kWaitAt);
    h.timeout = le32(b + kTimeoutAt);
    return true;
}

// Copies the signature without its terminator into 32 zeroed bytes, so the padding ends it.
// SaveMenuFile calls this once with zero offsets as a placeholder and again with the real ones.
std::vector<std::uint8_t> headerBytes(bool wait, std::uint32_t timeout, const Header& h) {
    std::vector<std::uint8_t> out(kSignatureBytes, 0);
    std::memcpy(out.data(), kMenuSignature, sizeof kMenuSignature - 1);
    put32(out, kMenuVersion);
    put32(out, h.infoAt);
    put32(out, h.helpAt);
    put32(out, h.itemsAt);
    put32(out, h.dataAt);
    put32(out, wait ? 1 : 0);
    put32(out, timeout);
    return out;
}

// Writes the same count, length and characters layout that MenuReader::lines reads.
void putLines(std::vector<std::uint8_t>& out, const std::vector<std::string>& lines) {
    put32(out, static_cast<std::uint32_t>(lines.size()));
    for (const auto& l : lines) {
        put32(out, static_cast<std::uint32_t>(l.size()));
        out.insert(out.end(), l.begin(), l.end());
    }
}

// One item's disk image, whole, from where the item takes it.
std::uint32_t itemImage(const VeltoMultiBootImage& menu, const _VELTO_BOOT_ITEM& item,
                        std::vector<std::uint8_t>& data) {
    // Sources are tried in order: an image stored in the loaded menu file, then a host file path,
    // then a node of the ISO document.
    if (item.dataIndex >= 0) return menu.ReadItemData(item.dataIndex, data);
    if (item.fromLocalFile) {
        auto f = platform::OpenHostFile(item.imagePath, "rb");
        if (!f) return kCantOpen;
        const std::uint64_t size = f->length();
        // A length of UINT64_MAX is treated as a file whose size could not be read.
        if (size == UINT64_MAX) return kCantOpen;
        // The size is capped before resize, so an oversized image fails without being allocated.
        if (size > kMaxItemImageBytes) return kTooLarge;
        data.resize(size);
        if (f->readAt(0, data.data(), size) != size) return code(Result::ReadFailed);
        return 0;
    }
    if (!item.sourceNode) return kCantOpen;
    if (item.sourceNode->size > kMaxItemImageBytes) return kTooLarge;
    data.resize(item.sourceNode->size);
    // An empty node gives an empty image and code 0 without a read; otherwise ReadData's return
    // value is passed on as the result.
    return data.empty() ? 0 : item.sourceNode->ReadData(data.data(), 0, static_cast<std::uint32_t>(data.size()));
}

// Every script and preview line ends in CR LF.
void addLine(std::string& out, const std::string& line) {
    out += line;
    out += "\r\n";
}

std::string itemLine(const VeltoMultiBootImage& menu, const _VELTO_BOOT_ITEM& item) {
    // Descriptions start at column 20 either way; the default item puts "* " in columns 18–19.
    return (&item == menu.defaultItem ? std::string(18, ' ') + "* " : std::string(20, ' ')) + item.description;
}

// Used where the script must name a key even when the code has no name.
std::string tagOr(std::uint16_t key, const char* fallback) {
    std::string tag;
    return VeltoMultiBootImage::KeyName(key, tag) ? tag : fallback;
}

}  // namespace

// The defaults are waiting for a key with a 20-second timeout. titleAddress is left as it is, so
// NewMenu can use it.
void VeltoMultiBootImage::ResetMenu() {
    infoLines.clear();
    helpLines.clear();
    items.clear();
    menuFileName.clear();
    helpEnabled = false;
    defaultItem = nullptr;
    waitForKey = true;
    timeoutSeconds = 20;
}

// Builds a 78-column banner with titleAddress right-aligned and cut to fit. The title is 24
// characters, so up to 54 are left; a 10-character address gets 44 spaces before it.
void VeltoMultiBootImage::NewMenu() {
    ResetMenu();
    constexpr std::size_t kWidth = 78;
    std::string title = " Multi-boot CD Main Menu";
    std::string address = titleAddress.substr(0, kWidth - title.size());
    title += std::string(kWidth - title.size() - address.size(), ' ') + address;
    infoLines = {std::string(kWidth, '-'), title, std::string(kWidth, '-')};
}

// Finds the default by pointer identity; returns -1 when there is no default or it is not in the
// list.
int VeltoMultiBootImage::DefaultIndex() const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == defaultItem) return static_cast<int>(i);
    return -1;
}

void VeltoMultiBootImage::DeleteItem(std::size_t index) {
    if (index >= items.size()) return;
    // Cleared before the erase, because erasing the unique_ptr frees the item the pointer would
    // still name.
    if (items[index].get() == defaultItem) defaultItem = nullptr;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}

// Moves one step only; it refuses at either end. Swapping unique_ptrs moves the objects with them,
// so defaultItem stays valid.
bool VeltoMultiBootImage::MoveItem(std::size_t index, int delta) {
    if (index >= items.size() || (delta != -1 && delta != 1)) return false;
    if ((delta < 0 && index == 0) || (delta > 0 && index + 1 == items.size())) return false;
    std::swap(items[index], items[index + delta]);
    return true;
}

// Starts from a reset menu. On failure, whatever was read before the bad field stays, and
// menuFileName stays empty, so no stored images can be read.
std::uint32_t VeltoMultiBootImage::LoadMenuFile(const std::string& path) {
    ResetMenu();
    auto f = platform::OpenHostFile(path, "rb");
    if (!f) return kCantOpen;
    MenuReader r(*f);
    Header h;
    if (!readHeader(r, h)) return kMenuFileInvalid;
    waitForKey = h.wait != 0;
    timeoutSeconds = h.timeout;
    r.seek(h.infoAt);
    if (!r.lines(infoLines)) return kMenuFileInvalid;
    r.seek(h.helpAt);
    if (!r.lines(helpLines)) return kMenuFileInvalid;
    // Help is offered exactly when the file has help lines.
    helpEnabled = !helpLines.empty();

    r.seek(h.itemsAt);
    std::uint32_t count;
    if (!r.u32(count)) return kMenuFileInvalid;
    // Each record needs at least its 4-byte length plus the 16 fixed bytes, so 200 bytes left
    // allow at most 10 items.
    if (count > r.remaining() / (4 + kItemFixedBytes)) return kMenuFileInvalid;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<_VELTO_BOOT_ITEM>();
        std::uint32_t recordLength, dataIndex, descLength;
        std::uint8_t isDefault;
        if (!r.u32(recordLength) || !r.u8(isDefault) || !r.u8(item->drive) || !r.u32(dataIndex) ||
            !r.u32(item->bootKind) || !r.u16(item->hotKey) || !r.u32(descLength))
            return kMenuFileInvalid;
        // Points just past the length field, which is where the record length counts from;
        // SaveMenuFile writes it as description size + 16.
        const std::uint64_t recordStart = r.position() - kItemFixedBytes;
        // The 0xFFFFFFFF that SaveMenuFile writes for items without an image comes back as -1,
        // meaning nothing is stored.
        item->dataIndex = static_cast<std::int32_t>(dataIndex);
        if (descLength > r.remaining()) return kMenuFileInvalid;
        // Keeps at most kMaxItemText characters; otherwise the next record is taken to start right
        // after the description.
        if (!r.text(std::min<std::size_t>(descLength, kMaxItemText), item->description)) return kMenuFileInvalid;
        if (descLength > kMaxItemText) {
            // Cut: the record length says where the next record starts; one
            // that points back into what was read is a damaged file.
            const std::uint64_t end = recordStart + recordLength;
            if (end < r.position()) return kMenuFileInvalid;
            // The record length is used only when the description was cut.
            r.seek(end);
        }
        // If several records are flagged, the last flagged one becomes the default.
        if (isDefault) defaultItem = item.get();
        items.push_back(std::move(item));
    }
    menuFileName = path;
    return 0;
}

// Opens the menu file again on each call. The image table holds a count and then one 4-byte
// absolute offset per image, and each image carries a 4-byte length prefix. Index 2, for example,
// reads its offset at dataAt + 4 + 8.
std::uint32_t VeltoMultiBootImage::ReadItemData(std::int32_t index, std::vector<std::uint8_t>& out) const {
    out.clear();
    auto f = platform::OpenHostFile(menuFileName, "rb");
    if (!f) return kCantOpen;
    MenuReader r(*f);
    Header h;
    if (!readHeader(r, h)) return kMenuFileInvalid;
    r.seek(h.dataAt);
    std::uint32_t count;
    if (!r.u32(count)) return kMenuFileInvalid;
    // An out-of-range index gives kNoItemData, which keeps it apart from a damaged file.
    if (index < 0 || static_cast<std::uint32_t>(index) >= count) return kNoItemData;
    r.seek(std::uint64_t(h.dataAt) + 4 + 4 * std::uint64_t(index));
    std::uint32_t offset, length;
    if (!r.u32(offset)) return kMenuFileInvalid;
    r.seek(offset);
    // The length is checked against what the file holds before out is sized.
    if (!r.u32(length) || length > r.remaining()) return kMenuFileInvalid;
    out.resize(length);
    if (!r.bytes(out.data(), length)) {
        out.clear();
        return kMenuFileInvalid;
    }
    return 0;
}

std::uint32_t VeltoMultiBootImage::SaveMenuFile(const std::string& path) const {
    // Written under a temporary name beside the target and renamed when
    // complete, so a failure leaves nothing and an old file stays readable
    // while its stored images are copied.
    const auto slash = path.rfind('/');
    // "menu.mbi" gives ".", "/menu.mbi" gives "/" and "a/b.mbi" gives "a", so the temporary file
    // shares the target's folder for the rename.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string temp = platform::MakeHostTempFileIn(folder, ".mbi-");
    if (temp.empty()) return kCantCreate;
    auto f = platform::OpenHostFile(temp, "rb+");
    // Closes and deletes the temporary file on any failure, then returns the code it was given.
    auto fail = [&](std::uint32_t rc) {
        f.reset();
        std::remove(temp.c_str());
        platform::ForgetCleanupPath(temp);
        return rc;
    };
    if (!f) return fail(kCantCreate);

    Header h;
    // The first header carries zero offsets and is rewritten once the real ones are known.
    std::vector<std::uint8_t> out = headerBytes(waitForKey, timeoutSeconds, h);
    h.infoAt = static_cast<std::uint32_t>(out.size());
    putLines(out, infoLines);
    h.helpAt = static_cast<std::uint32_t>(out.size());
    putLines(out, helpLines);
    h.itemsAt = static_cast<std::uint32_t>(out.size());
    put32(out, static_cast<std::uint32_t>(items.size()));
    std::vector<const _VELTO_BOOT_ITEM*> withData;
    for (const auto& item : items) {
        const std::string& d = item->description;
        // Counts the description plus the 16 fixed bytes, which is the span LoadMenuFile skips
        // from recordStart.
        put32(out, static_cast<std::uint32_t>(d.size()) + kItemFixedBytes);
        out.push_back(item.get() == defaultItem ? 1 : 0);
        out.push_back(item->drive);
        std::int32_t index = -1;
        // Only image-file items get a data slot, numbered in list order. For items drive, image,
        // reboot, image the indices written are -1, 0, -1, 1.
        if (item->bootKind == kBootImageFile) {
            index = static_cast<std::int32_t>(withData.size());
            withData.push_back(item.get());
        }
        put32(out, static_cast<std::uint32_t>(index));
        put32(out, item->bootKind);
        out.push_back(static_cast<std::uint8_t>(item->hotKey));
        out.push_back(static_cast<std::uint8_t>(item->hotKey >> 8));
        put32(out, static_cast<std::uint32_t>(d.size()));
        out.insert(out.end(), d.begin(), d.end());
    }
    h.dataAt = static_cast<std::uint32_t>(out.size());
    put32(out, static_cast<std::uint32_t>(withData.size()));
    // Zero bytes reserve the offset table, which is filled in once every image has been written.
    out.resize(out.size() + 4 * withData.size(), 0);
    if (f->writeAt(0, out.data(), out.size()) != out.size()) return fail(kCantCreate);
    std::uint64_t pos = out.size();

    std::vector<std::uint8_t> offsets;
    for (const _VELTO_BOOT_ITEM* item : withData) {
        std::vector<std::uint8_t> data;
        // Each image is held whole in memory only while it is copied.
        if (std::uint32_t rc = itemImage(*this, *item, data)) return fail(rc);
        if (pos + 4 + data.size() > UINT32_MAX) return fail(kTooLarge);  // offsets are 32-bit
        put32(offsets, static_cast<std::uint32_t>(pos));
        std::uint8_t length[4];
        put32At(length, static_cast<std::uint32_t>(data.size()));
        // Each image is written as its 4-byte length followed by its bytes, which is the layout
        // ReadItemData expects.
        if (f->writeAt(pos, length, 4) != 4 || f->writeAt(pos + 4, data.data(), data.size()) != data.size())
            return fail(kCantCreate);
        pos += 4 + data.size();
    }
    // The offsets are written into the table reserved at dataAt + 4, after the count.
    if (!offsets.empty() && f->writeAt(h.dataAt + 4, offsets.data(), offsets.size()) != offsets.size())
        return fail(kCantCreate);
    const auto header = headerBytes(waitForKey, timeoutSeconds, h);
    // The result of close is checked so that a failed write shows up before the target is
    // replaced.
    if (f->writeAt(0, header.data(), header.size()) != header.size() || !f->close()) return fail(kCantCreate);
    f.reset();
    // The rename replaces any existing target only once the new file is complete.
    if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(kCantCreate);
    platform::ForgetCleanupPath(temp);
    return 0;
}

// Codes 0x70–0x7B become f1–f12 and digits stay as they are. Letter codes 0x41–0x5A become
// lowercase letters, and 0x61–0x6F give the character of that code. Other codes go to the table,
// then to the Shift and Alt function ranges: 0x41 gives "a" and 0x2073 gives "sf4".
bool VeltoMultiBootImage::KeyName(std::uint16_t hotKey, std::string& outName) {
    if (hotKey >= 0x70 && hotKey <= 0x7B) {
        outName = "f" + std::to_string(hotKey - 0x70 + 1);
        return true;
    }
    if (hotKey >= 0x30 && hotKey <= 0x39) {
        outName = std::string(1, static_cast<char>(hotKey));
        return true;
    }
    if (hotKey >= 0x41 && hotKey <= 0x5A) {
        outName = std::string(1, static_cast<char>(hotKey + 0x20));
        return true;
    }
    if (hotKey >= 0x61 && hotKey <= 0x6F) {
        outName = std::string(1, static_cast<char>(hotKey));
        return true;
    }
    for (const auto& k : kKeyTable)
        if (k.value == hotKey) {
            outName = k.tag;
            return true;
        }
    for (const auto& [prefix, base] : kFunctionKeys)
        if (hotKey >= base && hotKey <= base + 11) {
            outName = prefix + std::to_string(hotKey - base + 1);
            return true;
        }
    return false;
}

// Reverses KeyName: a letter in either case gives its uppercase code ("a" gives 0x41), and "sf12"
// gives 0x2070 + 11 = 0x207B. An unknown tag gives 0.
std::uint16_t VeltoMultiBootImage::KeyFromName(const std::string& tag) {
    if (tag.size() == 1) {
        const char c = tag[0];
        if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c);
        if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 0x20);
        if (c >= 'A' && c <= 'Z') return static_cast<std::uint16_t>(c);
    }
    for (const auto& k : kKeyTable)
        if (tag == k.tag) return k.value;
    for (const auto& [prefix, base] : kFunctionKeys) {
        const std::string p = prefix;
        if (tag.size() > p.size() && tag.compare(0, p.size(), p) == 0) {
            const std::string n = tag.substr(p.size());
            // Rejecting more than two digits, any non-digit or a leading zero keeps stoi from
            // throwing and turns away "f01". n is never empty, because the tag is longer than the
            // prefix.
            if (n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos || n[0] == '0') continue;
            const int v = std::stoi(n);
            if (v >= 1 && v <= 12) return static_cast<std::uint16_t>(base + v - 1);
        }
    }
    return 0;
}

// The script draws the screen under :start and waits at :mainkey. Each onkey jumps to label_0 for
// help or to label_1 onward for the items, and an unmatched key loops back to mainkey. Each item
// section ends with getkey and a jump back to start.
std::uint32_t VeltoMultiBootImage::BuildMenuScript(std::string& outText, std::size_t& outLength) const {
    const bool help = !helpLines.empty();
    std::string s;
    addLine(s, ":start");
    addLine(s, "cls");
    for (const auto& l : infoLines) addLine(s, "print " + l);
    addLine(s, help ? "print F1=Help" : "print");
    addLine(s, "print");
    addLine(s, "print");
    for (const auto& item : items) addLine(s, "print " + itemLine(*this, *item));
    for (const char* l : {"print", "print Hit the key of choice:", "print", "print", "", ":mainkey"}) addLine(s, l);
    // When waiting, getkey carries the timeout and the default item's key name, or "esc" if there
    // is no default or its key has no name.
    if (waitForKey)
        addLine(s, "getkey " + std::to_string(timeoutSeconds) + " " +
                       (defaultItem ? tagOr(defaultItem->hotKey, "esc") : std::string("esc")));
    else
        addLine(s, "getkey");
    if (help) addLine(s, "onkey f1 goto label_0");
    for (std::size_t i = 0; i < items.size(); ++i)
        addLine(s, "onkey " + tagOr(items[i]->hotKey, "a") + " goto label_" + std::to_string(i + 1));
    addLine(s, "goto mainkey");
    if (help) {
        addLine(s, ":label_0");
        addLine(s, "cls");
        for (const auto& l : helpLines) addLine(s, "print " + l);
        addLine(s, "getkey");
        addLine(s, "goto start");
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const _VELTO_BOOT_ITEM& item = *items[i];
        addLine(s, ":label_" + std::to_string(i + 1));
        addLine(s, "print " + item.description);
        if (item.bootKind == kBootReboot) {
            addLine(s, "reboot");
        } else if (item.bootKind == kBootDrive) {
            char hex[8];
            // The drive number is printed in lowercase hex, so 0x80 gives "boot 80".
            std::snprintf(hex, sizeof hex, "%x", item.drive);
            addLine(s, std::string("boot ") + hex);
        } else if (item.bootKind == kBootImageFile) {
            // From the path "\mboot\<i>.bin": a "cd" line per folder, "run" for the file.
            addLine(s, "cd mboot");
            // The file number is the item's position i among all items, counted from 0, while the
            // labels count from 1.
            addLine(s, "run " + std::to_string(i) + ".bin");
        }
        addLine(s, "getkey");
        addLine(s, "goto start");
    }
    s += "\r\n";
    outText = std::move(s);
    // The length is one more than the text, which leaves room for its terminating zero.
    outLength = outText.size() + 1;
    return 0;
}

// Gives the same screen as the script's :start section, without commands; its length has no extra
// byte.
std::uint32_t VeltoMultiBootImage::BuildMenuPreview(std::string& outText, std::size_t& outLength) const {
    std::string s;
    for (const auto& l : infoLines) addLine(s, l);
    addLine(s, helpLines.empty() ? "" : "F1=Help");
    addLine(s, "");
    addLine(s, "");
    for (const auto& item : items) addLine(s, itemLine(*this, *item));
    for (const char* l : {"", "Hit the key of choice:", "", ""}) addLine(s, l);
    outText = std::move(s);
    outLength = outText.size();
    return 0;
}

// Drives 0x80–0x82 are named, higher ones are numbered drive − 0x7F (0x83 gives 4), and other
// unnamed drives show in decimal. A stored image gets a generic label, while an unstored one shows
// its path.
std::string ItemCommandText(const _VELTO_BOOT_ITEM& item) {
    switch (item.bootKind) {
    case kBootImageFile:
        return item.dataIndex < 0 ? "Boot from " + item.imagePath : "Boot from image file";
    case kBootDrive:
        switch (item.drive) {
        case 0: return "Boot from A: floppy driver";
        case 1: return "Boot from B: floppy driver";
        case 0x80: return "Boot from 1st hard disk";
        case 0x81: return "Boot from 2nd hard disk";
        case 0x82: return "Boot from 3rd hard disk";
        default:
            if (item.drive > 0x82) return "Boot from " + std::to_string(item.drive - 0x7F) + "th hard disk";
            return "Boot from drive " + std::to_string(item.drive);
        }
    case kBootReboot:
        return "Reboot";
    default:
        return "";
    }
}

}  // namespace orv::writer
