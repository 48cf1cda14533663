// Opening an image into a document, and making a new one.
#include <cstdio>
#include <cstring>

#include "containers/ImageFactory.h"
#include "isodoc/Iso9660.h"
#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/RockRidge.h"
#include "isodoc/UdfTree.h"
#include "isodoc/VeltoISOControl.h"
#include "orvanta/Version.h"
#include "platform/HostSystem.h"

namespace orv::isodoc {
namespace {

// The three Joliet escape sequences: '%', '/', then '@', 'C' or 'E'.
bool isJolietEscape(const std::uint8_t* e) {
    return e[0] == 0x25 && e[1] == 0x2F && (e[2] == 0x40 || e[2] == 0x43 || e[2] == 0x45);
}

// Each field is copied raw at its fixed offset and length, padding and NULs included.
void copyTexts(const std::vector<std::uint8_t>& descriptor, VolumeTexts& texts) {
    for (std::size_t i = 0; i < kVolumeFields.size(); ++i)
        texts[i].assign(reinterpret_cast<const char*>(descriptor.data() + kVolumeFields[i].offset),
                        kVolumeFields[i].length);
}

}  // namespace

// Walks sectors from 16 while each carries the "CD001" id. It stops at the terminator, after
// recording it. A sector without the id ends the scan without error and leaves terminatorSector
// unset by this scan. A later descriptor of the same type overwrites an earlier one. A failed seek
// or a short read gives ReadFailed.
std::uint32_t VeltoISOControl::scanDescriptors(std::uint64_t size) {
    std::uint8_t head[7];
    for (std::uint64_t n = 16; n < size / 2048; ++n) {
        if (container->Seek(static_cast<std::int64_t>(n * 2048), 0) != 0 || container->Read(head, 7) < 7)
            return code(Result::ReadFailed);
        if (std::memcmp(head + 1, "CD001", 5) != 0) break;
        auto sector = static_cast<std::uint32_t>(n);
        switch (head[0]) {
            case iso::vd::kTypeTerminator: terminatorSector = sector; return 0;
            case iso::vd::kTypePrimary: primaryDescriptorSector = sector; break;
            case iso::vd::kTypeSupplementary: supplementaryDescriptorSector = sector; break;
            case iso::vd::kTypeBootRecord: bootRecordSector = sector; break;
            default: break;
        }
    }
    return 0;
}

// Reads the primary and, when it is Joliet, the supplementary descriptor;
// leaves the one the tree is read from in `descriptor`.
std::uint32_t VeltoISOControl::readDescriptors(std::vector<std::uint8_t>& descriptor) {
    if (ReadSectors(primaryDescriptorSector, 1, descriptor)) return code(Result::ReadFailed);
    copyTexts(descriptor, primaryTexts);
    // The checksum of each descriptor is kept. The supplementary one is taken even when it turns
    // out not to be Joliet.
    primarySerial = DescriptorChecksum(descriptor);
    rootRecord.assign(descriptor.begin() + iso::vd::kRootRecord,
                      descriptor.begin() + iso::vd::kRootRecord + iso::vd::kRootRecordSize);
    // The primary descriptor is kept apart, because `descriptor` may be replaced by the Joliet one
    // below.
    std::vector<std::uint8_t> primary = descriptor;
    if (supplementaryDescriptorSector) {
        std::vector<std::uint8_t> supp;
        if (ReadSectors(supplementaryDescriptorSector, 1, supp)) return code(Result::ReadFailed);
        jolietSerial = DescriptorChecksum(supp);
        // Only a Joliet escape makes the supplementary descriptor the tree's source and sets
        // jolietFlag.
        if (isJolietEscape(supp.data() + iso::vd::kEscapeSequences)) {
            jolietFlag = 1;
            copyTexts(supp, jolietTexts);
            descriptor = std::move(supp);
        }
    }
    detectRockRidge(primary);
    // With Rock Ridge the tree comes from the primary root even when Joliet is present. Otherwise
    // it comes from whichever descriptor `descriptor` now holds.
    if (rockRidgeInUse) rootRecord.assign(primary.begin() + iso::vd::kRootRecord,
                                          primary.begin() + iso::vd::kRootRecord + iso::vd::kRootRecordSize);
    else rootRecord.assign(descriptor.begin() + iso::vd::kRootRecord,
                           descriptor.begin() + iso::vd::kRootRecord + iso::vd::kRootRecordSize);
    return 0;
}

void VeltoISOControl::detectRockRidge(const std::vector<std::uint8_t>& primary) {
    iso::ByteView rootRec {std::span(primary).subspan(iso::vd::kRootRecord, iso::vd::kRootRecordSize)};
    // Reads the root directory's first sector and checks its first record (its own "." entry) for
    // a Rock Ridge marker.
    std::uint32_t lba = rootRec.le32(iso::dr::kExtent);
    std::vector<std::uint8_t> sector;
    if (lba >= imageSectors() || ReadSectors(lba, 1, sector)) return;
    // Byte 0 is the record's length. One shorter than a minimal directory record cannot hold
    // system-use data.
    std::size_t len = sector[0];
    if (len < iso::dr::kMinLength) return;
    // Lets the marker search follow continuation areas into other sectors, up to
    // kMaxContinuationAreas of them.
    auto reader = [this](std::uint32_t at, std::uint8_t* out) { return ReadSectorsInto(at, 1, out) == 0; };
    std::size_t skip = 0;
    if (iso::HasRockRidgeMarker(std::span(sector).first(len), reader, kMaxContinuationAreas, &skip)) {
        rockRidgeFound = rockRidgeInUse = true;
        // The skip the search reports is kept for reading system-use fields later; the cast keeps
        // its low 8 bits.
        suspSkip = static_cast<std::uint8_t>(skip);
    }
}

std::uint32_t VeltoISOControl::openImage(const std::string& fileName, bool forceGeneric,
                                         containers::SessionCallback sessionCallback, void* context) {
    allocator.Reset();
    // Sectors 0 to 15, the system area, are reserved before anything else is claimed.
    allocator.AllocateAt(nullptr, 0, 16, true);
    container = containers::CreateImageFile(fileName, forceGeneric);
    if (!container) return code(Result::NotImage);
    container->sessionCallback = sessionCallback;
    container->sessionContext = context;
    if (!container->Open(fileName, "rb")) {
        // The flag is read before the container is released, because it picks between
        // SaveNotUndone and NotImage.
        const bool notUndone = container->saveNotUndone;
        container.reset();
        return code(notUndone ? Result::SaveNotUndone : Result::NotImage);
    }
    // Seeks to the end (origin 2) so Tell gives the image size.
    container->Seek(0, 2);
    const std::uint64_t size = container->Tell();
    // 32768 bytes is just the 16-sector system area, so there is no room for the first descriptor
    // at sector 16.
    if (size <= 32768) return code(Result::TooSmall);
    if (std::uint32_t rc = scanDescriptors(size)) return rc;
    udf::Volume udfVolume;
    const bool haveUdf = readUdfVolume(size, udfVolume);
    // What the image holds in UDF it keeps when saved.
    if (haveUdf) {
        imageHasUdf = true;
        saveSettings.udf = true;
        // A UDF revision of 2.00 or later is saved as 2.01, and anything older as 1.02.
        saveSettings.udfRevision = udfVolume.revision >= 0x0200 ? 0x0201 : 0x0102;
    }
    // A UDF image that lacks an ISO 9660 terminator or primary descriptor opens from its UDF tree
    // alone.
    if (haveUdf && (!terminatorSector || !primaryDescriptorSector)) return openUdfOnly(fileName, size, udfVolume);
    if (!terminatorSector) return code(Result::NoTerminator);
    if (!primaryDescriptorSector) return code(Result::NoPrimaryVolume);
    AddUsedSectors(std::int64_t(terminatorSector) - 16);
    jolietFlag = 0;

    // The tree reads sectors through the document, which needs a root.
    root = std::make_unique<VeltoISONodeTree>(this);
    std::vector<std::uint8_t> descriptor;
    if (std::uint32_t rc = readDescriptors(descriptor)) return rc;
    jolietForSaving = jolietFlag;
    saveSettings.rockRidge = rockRidgeInUse;
    // The volume space size comes from the descriptor readDescriptors left, which is the Joliet
    // one whenever Joliet was found.
    volumeSpaceSize = iso::ByteView(descriptor).le32(iso::vd::kVolumeSpaceSize);
    imageFileName = fileName;
    // Reserves sectors 16 through the terminator inclusive: a terminator at 18 reserves 3 sectors.
    allocator.AllocateAt(nullptr, 16, terminatorSector - 15, false);
    // With Rock Ridge the names are the primary tree's, and so is the label:
    // the Joliet identifier read as 8-bit text would come out empty.
    if (rockRidgeInUse && jolietFlag && ReadSectors(primaryDescriptorSector, 1, descriptor))
        return code(Result::ReadFailed);
    auto labelBytes = std::span(descriptor).subspan(iso::vd::kVolumeId, 32);
    // Only a Joliet label read without Rock Ridge is decoded from UCS-2 big-endian. Otherwise the
    // 32 bytes are taken as they are, and the label is cut at the first NUL below.
    volumeLabel = jolietFlag && !rockRidgeInUse ? iso::Ucs2BeToUtf8(labelBytes)
                                                : std::string(labelBytes.begin(), labelBytes.end());
    if (auto nul = volumeLabel.find('\0'); nul != std::string::npos) volumeLabel.resize(nul);

    m_visitedDirectories.clear();
    // The root record's image offset is its descriptor's sector times 2048 plus the record's
    // offset: a primary at 16 gives 32768 + the offset.
    const std::uint32_t rootSector =
        rockRidgeInUse || !jolietFlag ? primaryDescriptorSector : supplementaryDescriptorSector;
    root->recordPosition = std::uint64_t(rootSector) * 2048 + iso::vd::kRootRecord;
    std::uint32_t rc = root->LoadFromRecord(rootRecord, 0);
    // The extent buffers are dropped before the result is checked, so a failed load does not keep
    // them.
    m_extentBuffers = {};
    if (rc) return rc;
    root->name = volumeLabel;
    // A bridge image whose ISO 9660 side is only a stub (a note to use a
    // UDF reader) shows the UDF tree, which holds more. So does one whose
    // names the ISO 9660 side had to cut (no Rock Ridge): the trees hold
    // the same entries, the UDF names are longer.
    bool udfHoldsMore = haveUdf && udfVolume.entries.size() > countNodes(*root) + 1;
    // With equal counts and no Rock Ridge, the tree whose names hold more bytes in total wins.
    if (haveUdf && !udfHoldsMore && !rockRidgeInUse && udfVolume.entries.size() == countNodes(*root) + 1) {
        std::size_t udfNames = 0;
        for (const udf::Entry& e : udfVolume.entries) udfNames += e.name.size();
        udfHoldsMore = udfNames > nameBytes(*root);
    }
    if (udfHoldsMore) {
        if (std::uint32_t rc = loadUdfTree(udfVolume)) return rc;
        // A document shown from its UDF tree is opened read-only.
        container->readOnly = true;
    }
    // A damaged catalog leaves the image open, just not bootable.
    if (bootRecordSector == 17) ReadBootCatalog();
    return 0;
}

// An image with a UDF volume and no ISO 9660 one.
std::uint32_t VeltoISOControl::openUdfOnly(const std::string& fileName, std::uint64_t size, const udf::Volume& volume) {
    imageFileName = fileName;
    // The volume is the whole image in sectors, capped at UINT32_MAX.
    volumeSpaceSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(size / 2048, UINT32_MAX));
    // Sector 16 is reserved and counted as used, for the descriptor a save writes there.
    allocator.AllocateAt(nullptr, 16, 1, false);
    AddUsedSectors(1);
    volumeLabel = volume.volumeId;
    if (std::uint32_t rc = loadUdfTree(volume)) return rc;
    SetDefaultDescriptorTexts();
    jolietFlag = jolietForSaving = 1;
    container->readOnly = true;
    return 0;
}

// Adds the byte lengths of all descendants' names, recursing into directories. The tree's own name
// is not counted.
std::size_t VeltoISOControl::nameBytes(const VeltoISONodeTree& tree) {
    std::size_t n = 0;
    for (const auto& c : tree.Children()) {
        n += c->name.size();
        if (c->IsDirectory()) n += nameBytes(static_cast<const VeltoISONodeTree&>(*c));
    }
    return n;
}

// Counts every descendant at any depth, not the tree itself.
std::size_t VeltoISOControl::countNodes(const VeltoISONodeTree& tree) {
    std::size_t n = 0;
    for (const auto& c : tree.Children()) {
        ++n;
        if (c->IsDirectory()) n += countNodes(static_cast<const VeltoISONodeTree&>(*c));
    }
    return n;
}

bool VeltoISOControl::HasElToritoRecord() {
    static constexpr char kId[] = "EL TORITO SPECIFICATION";
    std::vector<std::uint8_t> sector;
    // Only sector 17 is checked, and the identifier is compared case-sensitively, unlike
    // ReadBootCatalog's comparison.
    return bootRecordSector == 17 && ReadSectors(17, 1, sector) == 0 &&
           std::memcmp(sector.data() + 7, kId, sizeof kId - 1) == 0;
}

std::uint32_t VeltoISOControl::New() {
    // An open image or tree is closed first, so New always starts from an empty document.
    if (root || container) Close();
    jolietFlag = 1;
    allocator.Reset();
    allocator.AllocateAt(nullptr, 0, 16, true);
    m_usedSectors = 20;
    platform::UtcTime now = platform::UtcNow();
    char label[32];
    // The label is the UTC year followed by two-digit month, day, hour and minute, with an
    // underscore between day and hour.
    std::snprintf(label, sizeof label, "%d%02d%02d_%02d%02d", now.year, now.month, now.day, now.hour, now.minute);
    volumeLabel = label;
    root = std::make_unique<VeltoISONodeTree>(this);
    root->name = volumeLabel;
    // If the root cannot be set up, the half-made document is closed again.
    if (std::uint32_t rc = root->InitNewDirectory()) {
        Close();
        return rc;
    }
    modified = false;
    SetDefaultDescriptorTexts();
    jolietForSaving = jolietFlag;
    return 0;
}

// Builds each volume text field in two forms: 8-bit for the primary descriptor and UTF-16
// big-endian for Joliet. Unfilled bytes are NULs. The volume set is the label padded with spaces.
// Publisher and preparer are the product name and version. The three file-name fields are spaces
// in the primary block and NULs in Joliet.
void VeltoISOControl::SetDefaultDescriptorTexts() {
    const std::string maker = std::string(kProductName) + " " + kVersion;
    for (std::size_t i = 0; i < kVolumeFields.size(); ++i) {
        const std::size_t len = kVolumeFields[i].length;
        std::string primary(len, '\0'), joliet(len, '\0');
        auto put = [&](const std::string& text) {
            primary.replace(0, std::min(len, text.size()), text.substr(0, len));
            std::string ucs = iso::Utf8ToUtf16Be(text);
            // The UTF-16 text is cut to an even byte count, so no 2-byte unit is split.
            joliet.replace(0, std::min(len, ucs.size()), ucs.substr(0, len & ~std::size_t(1)));
        };
        switch (static_cast<VolumeField>(i)) {
            case VolumeField::VolumeSet: {
                std::string padded = volumeLabel + std::string(len, ' ');
                primary = padded.substr(0, len);
                std::string ucs = iso::Utf8ToUtf16Be(padded);
                // The padded label is converted, cut to an even length and filled out with NULs to
                // the field's size.
                joliet = ucs.substr(0, len & ~std::size_t(1));
                joliet.resize(len, '\0');
                break;
            }
            case VolumeField::Publisher:
            case VolumeField::Preparer: put(maker); break;
            case VolumeField::CopyrightFile:
            case VolumeField::AbstractFile:
            case VolumeField::BibliographicFile: primary.assign(len, ' '); break;
            default: break;
        }
        // Every field ends in a zero (two in the Joliet block).
        primary[len - 1] = '\0';
        joliet[len - 1] = '\0';
        if (len >= 2) joliet[len - 2] = '\0';
        primaryTexts[i] = primary;
        jolietTexts[i] = joliet;
    }
}

}  // namespace orv::isodoc
