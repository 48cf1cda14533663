/*
 * Reads and writes FAT12 and FAT16 images on top of the generic control. Open checks the boot
 * sector, derives the geometry, reads each FAT copy, finds the volume label and loads the
 * directory tree from a made-up root entry. While loading, a per-cluster table catches chains that
 * share clusters. Saving writes the tree, then the label, then every FAT copy through one output
 * object. Save journals the changed bytes so they can be rolled back, and SaveAs builds a complete
 * copy beside the target before renaming it into place. NewImage writes a blank image to a
 * temporary file and opens it.
 */
#include "diskimage/VeltoFATControl.h"

#include <cstdio>
#include <cstring>

#include "diskimage/FatFormats.h"
#include "diskimage/FatLayout.h"
#include "diskimage/FatNames.h"
#include "diskimage/VeltoFATObjects.h"
#include "platform/HostCleanup.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"
#include "platform/UndoJournal.h"

namespace orv::diskimage {

using namespace fat;

namespace {

bool oneOf(std::uint32_t v, std::initializer_list<std::uint32_t> set) {
    for (std::uint32_t s : set)
        if (v == s) return true;
    return false;
}

// Gives the smallest s with 2^s >= v, so 512 gives 9; only powers of two reach this, so the shift
// is exact.
std::uint8_t log2Of(std::uint32_t v) {
    std::uint8_t s = 0;
    while ((1u << s) < v) ++s;
    return s;
}

// Largest cluster count a FAT16 volume can address.
constexpr std::uint32_t kMaxFat16Clusters = 65524;

}  // namespace

VeltoFATControl::VeltoFATControl() { Reset(); }

VeltoFATControl::~VeltoFATControl() { Reset(); }

void VeltoFATControl::Reset() {
    // The base part clears the root and raw file first, so the allocator goes after the tree has
    // been dropped.
    VeltoDIControl::Reset();
    allocator.reset();
    bootBytes.fill(0);
    bpb = FatBpb{};
    sectorSize = 512;
    clusterBytes = 512;
    clusterCount = 1;
    fatBits = 12;
    chainEnd = 0xFF0;
    dataOffset = rootOffset = rootBytes = 0;
    sectorShift = clusterShift = 0;
    // -1 means no label entry has been found in the root directory.
    labelSlot = -1;
}

Result VeltoFATControl::NewImage(int formatIndex) {
    if (formatIndex < 0 || formatIndex >= kFatFormatCount) return Result::Failed;
    std::vector<std::uint8_t> image = BlankFatImage(formatIndex);
    std::string folder = tempFolder.empty() ? platform::HostTempRoot() : tempFolder;
    // Named after the current time as a 64-bit file time; bumped past existing files.
    std::uint64_t fileTime =
        (static_cast<std::uint64_t>(platform::UnixFromUtc(platform::UtcNow())) + 11644473600ull) * 10000000ull;
    std::unique_ptr<platform::HostFile> file;
    std::string name;
    // Exclusive creation fails on a name that already exists, so each retry adds one to the time
    // and makes a new 16-hex-digit name, for at most 1000 tries.
    for (int tries = 0; tries < 1000 && !file; ++tries, ++fileTime) {
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "%08x%08x.ima", static_cast<unsigned>(fileTime >> 32),
                      static_cast<unsigned>(fileTime));
        name = platform::JoinHostPath(folder, leaf);
        file = platform::CreateHostFileExclusive(name);
    }
    if (!file) return Result::Failed;
    bool written = file->write(image.data(), image.size()) == image.size();
    // Close runs even after a short write, and either failure removes the partial file.
    written = file->close() && written;
    if (!written) {
        platform::HostRemoveFile(name);
        return Result::Failed;
    }
    // Reset does not touch isNew or tempPath, so both keep their values through the Open below.
    isNew = true;
    tempPath = name;
    return Open(name);
}

Result VeltoFATControl::checkBoot() {
    if (rawFile->ReadAt(0, bootBytes.data(), bootBytes.size()) != bootBytes.size()) return kDIInvalidImage;
    std::span<const std::uint8_t> b(bootBytes);
    bpb.bytesPerSector = le16(b, BPB_BytsPerSec);
    bpb.sectorsPerCluster = b[BPB_SecPerClus];
    bpb.reservedSectors = le16(b, BPB_RsvdSecCnt);
    bpb.fatCount = b[BPB_NumFATs];
    bpb.rootEntries = le16(b, BPB_RootEntCnt);
    bpb.totalSectors16 = le16(b, BPB_TotSec16);
    bpb.media = b[BPB_Media];
    bpb.sectorsPerFat = le16(b, BPB_FATSz16);
    bpb.sectorsPerTrack = le16(b, BPB_SecPerTrk);
    bpb.heads = le16(b, BPB_NumHeads);
    bpb.hiddenSectors = le32(b, BPB_HiddSec);
    // The 32-bit sector count is read only when the 16-bit field is 0.
    bpb.totalSectors32 = bpb.totalSectors16 ? 0 : le32(b, BPB_TotSec32);
    if (!oneOf(b[BS_jmpBoot], {0xE9, 0xEB, 0x49})) return kDIInvalidImage;
    if (!oneOf(bpb.bytesPerSector, {128, 256, 512, 1024, 2048, 4096})) return kDIInvalidImage;
    if (!oneOf(bpb.sectorsPerCluster, {1, 2, 4, 8, 16, 32, 64, 128})) return kDIInvalidImage;
    if (bpb.reservedSectors == 0 || bpb.fatCount == 0 || bpb.rootEntries == 0) return kDIInvalidImage;
    if (!oneOf(bpb.media, {0xF0, 0xF8, 0xF9, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF})) return kDIInvalidImage;
    if (bpb.sectorsPerFat == 0) return kDIInvalidImage;
    std::uint64_t total = bpb.totalSectors16 ? bpb.totalSectors16 : bpb.totalSectors32;
    if (total == 0) return kDIInvalidImage;

    sectorSize = bpb.bytesPerSector;
    sectorShift = log2Of(sectorSize);
    clusterBytes = sectorSize * bpb.sectorsPerCluster;
    clusterShift = log2Of(clusterBytes);
    // Root sectors rounded up, as the FAT specification computes them.
    std::uint64_t rootSectors = (bpb.rootEntries * 32ull + sectorSize - 1) / sectorSize;
    std::uint64_t metaSectors = rootSectors + static_cast<std::uint64_t>(bpb.fatCount) * bpb.sectorsPerFat +
                                bpb.reservedSectors;
    if (total <= metaSectors) return kDIInvalidImage;
    std::uint64_t n = (total - metaSectors) / bpb.sectorsPerCluster;
    // No clusters at all, or more than FAT16 can address (FAT32 is not handled).
    if (n == 0 || n > kMaxFat16Clusters) return kDIInvalidImage;
    clusterCount = static_cast<std::uint32_t>(n);
    // Fewer than 4087 clusters means 12-bit entries, and entries at or above chainEnd end a chain.
    fatBits = clusterCount < 4087 ? 12 : 16;
    chainEnd = fatBits == 12 ? 0xFF0 : 0xFFF0;
    rootOffset = static_cast<std::uint32_t>((bpb.reservedSectors + bpb.fatCount * bpb.sectorsPerFat) * sectorSize);
    rootBytes = bpb.rootEntries * 32u;
    dataOffset = static_cast<std::uint32_t>(rootOffset + rootSectors * sectorSize);
    clusterSize = clusterBytes;
    clusterMask = clusterBytes - 1;
    return Result::Success;
}

Result VeltoFATControl::readFats(std::vector<std::uint8_t>& firstFat) {
    std::uint32_t fatBytes = bpb.sectorsPerFat * sectorSize;
    // The FAT must hold an entry for every cluster up to N + 1.
    std::uint64_t needed = ((static_cast<std::uint64_t>(clusterCount) + 2) * fatBits + 7) / 8;
    if (fatBytes < needed) return kDIInvalidImage;
    std::vector<std::uint8_t> copy(fatBytes);
    for (std::uint32_t i = 0; i < bpb.fatCount; ++i) {
        if (rawFile->ReadAt(fatCopyOffset(i), copy.data(), fatBytes) != fatBytes) return kDIInvalidImage;
        // Bits 4 to 23 of the first four bytes must all be set; every copy is checked but only
        // copy 0 is kept.
        if ((le32(copy, 0) & 0xFFFFF0) != 0xFFFFF0) return kDIInvalidImage;
        if (i == 0) firstFat = copy;
    }
    return Result::Success;
}

void VeltoFATControl::findLabel() {
    labelSlot = -1;
    label.clear();
    std::vector<std::uint8_t> root(rootBytes);
    std::size_t got = rawFile->ReadAt(rootOffset, root.data(), root.size());
    // Only whole entries within the bytes actually read are scanned, and a first byte of 0 ends
    // the directory.
    for (std::size_t slot = 0; (slot + 1) * kEntryBytes <= got; ++slot) {
        const std::uint8_t* e = &root[slot * kEntryBytes];
        if (e[0] == 0) break;
        // The archive bit is ignored when testing for a volume ID, and deleted entries are
        // skipped.
        if ((e[DIR_Attr] & ~ATTR_ARCHIVE) == ATTR_VOLUME_ID && e[0] != kDeletedMark) {
            labelSlot = static_cast<std::int32_t>(slot);
            std::size_t len = kNameBytes;
            while (len > 0 && (e[len - 1] == ' ' || e[len - 1] == 0)) --len;
            label.assign(reinterpret_cast<const char*>(e), len);
            return;
        }
    }
}

Result VeltoFATControl::loadRoot() {
    // The root has no directory entry of its own, so one is faked with the label (or "NO NAME"),
    // the directory attribute and the root area's byte size.
    FatEntry pseudo{};
    const std::string text = label.empty() ? std::string("NO NAME") : label;
    std::memcpy(pseudo.data(), text.data(), std::min<std::size_t>(text.size(), kNameBytes));
    pseudo[DIR_Attr] = ATTR_DIRECTORY;
    put32(pseudo, DIR_FileSize, rootBytes);
    auto tree = std::make_unique<VeltoFATTreeObject>(this, nullptr);
    Result r = tree->LoadFromEntry(pseudo.data(), nullptr);
    if (r != Result::Success) return r;
    // The root is replaced only after the tree has loaded in full.
    root = std::move(tree);
    return Result::Success;
}

Result VeltoFATControl::Open(const std::string& fileName) {
    Result r = VeltoDIControl::Open(fileName);
    if (r != Result::Success) return r;
    std::vector<std::uint8_t> firstFat;
    r = checkBoot();
    if (r == Result::Success) r = readFats(firstFat);
    if (r == Result::Success) {
        allocator = std::make_unique<VeltoFATMemMgr>(std::move(firstFat), clusterCount * fatBits / 8, fatBits,
                                                     clusterBytes);
        findLabel();
        // One flag per FAT index 0 to N + 1, and it lives only while the tree loads.
        m_claimed.assign(static_cast<std::size_t>(clusterCount) + 2, 0);
        m_loading = true;
        r = loadRoot();
        m_loading = false;
        m_claimed.clear();
        m_claimed.shrink_to_fit();
    }
    // Any failure after the base open leaves the control fully reset and unopened.
    if (r != Result::Success) Reset();
    return r;
}

// A maxClusters of 0 means no limit.
Result VeltoFATControl::ChainClusters(std::uint32_t start, std::vector<std::uint32_t>& out,
                                      std::uint32_t maxClusters) const {
    out.clear();
    if (!ValidCluster(start)) return kDIBadCluster;
    std::uint32_t c = start;
    for (;;) {
        out.push_back(c);
        if (maxClusters && out.size() >= maxClusters) return Result::Success;
        // A chain with more links than the volume has clusters must repeat one.
        if (out.size() > clusterCount) return kDIBadCluster;  // longer than the volume: a loop
        std::uint32_t next = allocator->Get(c);
        if (next == 0) return kDIFreeInChain;
        // Any value at or above chainEnd ends the chain, except 0xFFFFFFFF, which goes on to the
        // ValidCluster check.
        if (next >= chainEnd && next != 0xFFFFFFFF) return Result::Success;
        if (!ValidCluster(next)) return kDIBadCluster;
        c = next;
    }
}

Result VeltoFATControl::ClaimChain(std::uint32_t start, std::vector<std::uint32_t>* clusters) {
    std::vector<std::uint32_t> local;
    std::vector<std::uint32_t>& chain = clusters ? *clusters : local;
    Result r = ChainClusters(start, chain);
    if (r != Result::Success) return r;
    // Outside of Open the chain is only walked; shared clusters are tracked only while loading.
    if (!m_loading) return Result::Success;
    for (std::uint32_t c : chain) {
        if (m_claimed[c]) return kDIBadCluster;  // two chains share this cluster
        m_claimed[c] = 1;
    }
    return Result::Success;
}

Result VeltoFATControl::GetSpace(std::uint64_t& used, std::uint64_t& total) const {
    if (!allocator) return Result::Failed;
    total = static_cast<std::uint64_t>(allocator->entryCount) * clusterBytes;
    // Used space is whatever is not free: with 2847 entries of 512 bytes and 2000 free, used is
    // 433664 bytes.
    used = total - static_cast<std::uint64_t>(allocator->freeCount) * clusterBytes;
    return Result::Success;
}

void VeltoFATControl::SetLabel(const std::string& text) {
    // The label is cut to the name field's length and upper-cased, and the image is marked
    // modified even when there is no tree.
    label = UpperAscii(text.substr(0, kNameBytes));
    modified = true;
    if (!root) return;
    std::uint8_t bytes[kNameBytes];
    std::memset(bytes, ' ', sizeof bytes);
    std::memcpy(bytes, label.data(), label.size());
    root->name = label.empty() ? std::string("NO NAME") : ShortNameText(bytes);
}

Result VeltoFATControl::writeLabel(VeltoDIOuputControl& out) {
    auto* rootTree = static_cast<VeltoFATTreeObject*>(root.get());
    std::int64_t slot = labelSlot;
    // Without an existing label entry a free root slot is needed; when there is none, an empty
    // label needs nothing and a non-empty one fails.
    if (slot < 0) {
        slot = rootTree->FindSlots(1);
        if (slot < 0) return label.empty() ? Result::Success : kDINoSpace;
    }
    FatEntry e{};
    e[DIR_Attr] = ATTR_VOLUME_ID;
    if (label.empty()) {
        // Clearing the label writes a deleted volume entry in its slot.
        e[0] = kDeletedMark;
    } else {
        std::memset(e.data(), ' ', kNameBytes);
        std::string up = UpperAscii(label);
        std::memcpy(e.data(), up.data(), std::min<std::size_t>(up.size(), kNameBytes));
    }
    out.WriteAt(e.data(), rootOffset + static_cast<std::uint64_t>(slot) * kEntryBytes, e.size());
    // Keep the boot sector's copy of the label in step when it has one.
    if (bootBytes[BS_BootSig] == 0x29) {
        std::uint8_t vol[kNameBytes];
        std::memset(vol, ' ', sizeof vol);
        if (!label.empty()) std::memcpy(vol, e.data(), kNameBytes);
        else std::memcpy(vol, "NO NAME    ", kNameBytes);
        out.WriteAt(vol, BS_VolLab, sizeof vol);
    }
    return Result::Success;
}

Result VeltoFATControl::writeAll(VeltoDIOuputControl& out) {
    // The tree is written first and the FAT copies last, so every cluster change made while
    // writing nodes is in the FATs that get saved.
    Result r = root->Write(out);
    writeLabel(out);
    for (std::uint32_t i = 0; i < bpb.fatCount; ++i)
        out.WriteAt(allocator->fat.data(), fatCopyOffset(i), allocator->fatLength);
    return r;
}

Result VeltoFATControl::Save(DISaveCallback callback, void* arg) {
    if (!opened || !root || !allocator) return Result::Failed;
    // The bytes this save replaces are kept beside the image first, so a
    // kill or power loss leaves the old image or the new one, never a mix.
    auto journal = rawFile->Host() ? platform::UndoJournal::Begin(path, *rawFile->Host(), nullptr) : nullptr;
    if (!journal) return Result::Failed;
    Result r;
    bool written;
    {
        VeltoDIOuputControl out(*this, callback, arg);
        r = writeAll(out);
        written = out.AllWritten();
    }
    rawFile->Close();
    // The journal is committed only when the tree write succeeded and no write came back short.
    if (r == Result::Success && written) written = journal->Commit();
    if (r == Result::Success && !written) r = Result::Failed;
    // A failed save puts the old bytes back before the image is read again.
    if (r != Result::Success && !journal->RollBack()) r = kDISaveNotUndone;
    journal.reset();
    // The image is opened again in every case, and a failed reopen turns a successful save into
    // Failed.
    if (!rawFile->Open(path, "rb+") && r == Result::Success) r = Result::Failed;
    return r;
}

Result VeltoFATControl::SaveAs(const std::string& fileName, DISaveCallback callback, void* arg) {
    if (!opened || !root || !allocator || fileName.empty()) return Result::Failed;
    // The copy is made beside the target and renamed into place only after
    // it is complete, so a failed save never leaves a half-written file.
    std::string folder = platform::HostDirName(fileName);
    std::string temp = platform::JoinHostPath(folder.empty() ? "." : folder,
                                              "." + platform::HostBaseName(fileName) + ".orvanta-save");
    // A stale temp file from an earlier run is removed so the exclusive create can succeed.
    platform::HostRemoveFile(temp);
    auto copy = platform::CreateHostFileExclusive(temp);
    if (!copy) return Result::Failed;
    platform::RegisterCleanupPath(temp);  // removed if a signal ends the process mid-save
    // The whole current image is copied first, so the writes below only change the bytes this save
    // touches.
    bool ok = rawFile->CopyTo(*copy, rawFile->size) == rawFile->size;
    ok = copy->close() && ok;
    Result r = ok ? Result::Success : Result::Failed;
    if (ok) {
        VeltoDIOuputControl out(*this, callback, arg);
        if (out.OpenTarget(temp) != Result::Success) {
            r = Result::Failed;
        } else {
            r = writeAll(out);
            // The copy must have no short writes and must flush to disk before it may replace the
            // target.
            if (r == Result::Success && !(out.AllWritten() && out.Target()->Sync())) r = Result::Failed;
            out.Target()->Close();
        }
    }
    // Path and rawFile still refer to the original image after a SaveAs.
    if (r == Result::Success && !platform::HostRenameFile(temp, fileName)) r = Result::Failed;
    if (r != Result::Success) platform::HostRemoveFile(temp);
    return r;
}

}  // namespace orv::diskimage
