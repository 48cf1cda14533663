#include "vcd/VeltoVCDControl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "containers/RawSector.h"
#include "containers/VeltoBINFile.h"
#include "containers/VeltoCUEFile.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"
#include "vcd/RiffCdxa.h"
#include "vcd/VeltoTrackMpegFile.h"
#include "writer/ImageWriter.h"

namespace orv::vcd {

namespace {

// Keys of the generated files: the producer context of their nodes.
constexpr char kKeyInfo[] = "info";
constexpr char kKeyEntries[] = "entries";
constexpr char kKeyLot[] = "lot";
constexpr char kKeyLotX[] = "lot_x";
constexpr char kKeyPsd[] = "psd";
constexpr char kKeyPsdX[] = "psd_x";
constexpr char kKeyTracks[] = "tracks";
constexpr char kKeySearch[] = "search";
constexpr char kKeyScandata[] = "scandata";
constexpr char kKeyCdiConfig[] = "CDI_VCD.CFG";

constexpr std::uint8_t kKind1 = 1, kKind2 = 2, kKind3 = 4;  // bits by kind

bool sameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool beginsNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && sameNoCase(text.substr(0, prefix.size()), prefix);
}

std::uint8_t kindBit(VcdKind kind) {
    return kind == VcdKind::Vcd11 ? kKind1 : kind == VcdKind::Vcd20 ? kKind2 : kKind3;
}

isodoc::VeltoISONodeObject* findNoCase(const isodoc::VeltoISONodeTree& folder, std::string_view name) {
    for (const auto& c : folder.Children())
        if (sameNoCase(c->name, name)) return c.get();
    return nullptr;
}

isodoc::VeltoISONodeTree* findFolder(const isodoc::VeltoISONodeTree& folder, std::string_view name) {
    isodoc::VeltoISONodeObject* n = findNoCase(folder, name);
    return n && n->IsDirectory() ? static_cast<isodoc::VeltoISONodeTree*>(n) : nullptr;
}

void markXa(isodoc::VeltoISONodeObject& node) {
    node.xaKind = 1;
    if (node.IsDirectory())
        for (const auto& c : static_cast<isodoc::VeltoISONodeTree&>(node).Children()) markXa(*c);
}

bool allZero(const std::uint8_t* data, std::size_t size) {
    return std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; });
}

void putBoth32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
        out[7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

}  // namespace

struct TVeltoVCDControl::GeneratedFile {
    const char* folder;  // under the root
    const char* name;
    const char* key;
    std::uint8_t xaFileNumber;
    std::uint8_t kinds;
};

// The structure of each kind, in the order it is built: descriptor folder,
// CD-i folder, then EXT. The CD-i player application, its font and its
// picture are not ours to carry; the CDI folder keeps the configuration.
const TVeltoVCDControl::GeneratedFile* TVeltoVCDControl::generatedFiles(std::size_t& count) {
    static constexpr GeneratedFile kFiles[] = {
        {"VCD", "ENTRIES.VCD", kKeyEntries, 0, kKind1 | kKind2},
        {"VCD", "INFO.VCD", kKeyInfo, 0, kKind1 | kKind2},
        {"VCD", "LOT.VCD", kKeyLot, 0, kKind2},
        {"VCD", "PSD.VCD", kKeyPsd, 0, kKind2},
        {"CDI", "CDI_VCD.CFG", kKeyCdiConfig, 0, kKind1 | kKind2},
        {"EXT", "PSD_X.VCD", kKeyPsdX, 0, kKind2},
        {"EXT", "LOT_X.VCD", kKeyLotX, 1, kKind2},
        {"SVCD", "ENTRIES.SVD", kKeyEntries, 0, kKind3},
        {"SVCD", "INFO.SVD", kKeyInfo, 0, kKind3},
        {"SVCD", "LOT.SVD", kKeyLot, 0, kKind3},
        {"SVCD", "PSD.SVD", kKeyPsd, 0, kKind3},
        {"SVCD", "SEARCH.DAT", kKeySearch, 0, kKind3},
        {"SVCD", "TRACKS.SVD", kKeyTracks, 0, kKind3},
        {"EXT", "SCANDATA.DAT", kKeyScandata, 0, kKind3},
    };
    count = std::size(kFiles);
    return kFiles;
}

namespace {
const char* const kVcdFolders[] = {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"};
const char* const kSvcdFolders[] = {"EXT", "MPEG2", "SVCD"};
}  // namespace

void TVeltoVCDControl::removeNode(isodoc::VeltoISONodeTree& folder, isodoc::VeltoISONodeObject* node) {
    if (nodeRemovalHook) nodeRemovalHook(nodeRemovalOwner, node);
    // Nodes made here count their bytes as used; those of the image their sectors.
    if (!node->IsDirectory() && (node->sourceFlags & isodoc::kSourceNew))
        AddUsedBytes(-static_cast<std::int64_t>(node->size));
    folder.RemoveChild(node);
}

TVeltoVCDControl::TVeltoVCDControl() = default;

TVeltoVCDControl::TVeltoVCDControl(VcdKind kind) {
    if (New() != 0) {
        m_lastError = "the empty document could not be made";
        return;
    }
    setUp(kind);
    if (std::uint32_t rc = buildStructure(false)) m_lastError = ErrorText(rc);
    modified = false;
}

TVeltoVCDControl::~TVeltoVCDControl() {
    ReleaseTemp();
    // The tree goes first: its nodes point at the sources.
    Close();
    sources.clear();
}

void TVeltoVCDControl::setUp(VcdKind kind) {
    vcdKind = kind;
    rawOutput = true;
    if (root) markXa(*root);
    jolietFlag = 0;
    jolietForSaving = 0;
    // Video CD players look for the CD-i bridge system identifier.
    std::string system = "CD-RTOS CD-BRIDGE";
    system.resize(isodoc::kVolumeFields[0].length, ' ');
    primaryTexts[0] = system;
    pregapSectors = 152;
    frontMargin = kind == VcdKind::Svcd ? 0 : 30;
    rearMargin = kind == VcdKind::Svcd ? 0 : 45;
    trackSectorsTotal = totalPacks = 0;
    albumId.clear();
    volumeCount = volumeNumber = 1;
}

const char* TVeltoVCDControl::KindName() const {
    switch (vcdKind) {
        case VcdKind::Vcd11: return "Video CD 1.1";
        case VcdKind::Vcd20: return "Video CD 2.0";
        case VcdKind::Svcd: return "Super Video CD";
    }
    return "unknown";
}

std::string TVeltoVCDControl::PregapText() const {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u.%02u", pregapSectors / 4500, pregapSectors / 75 % 60, pregapSectors % 75);
    return text;
}

std::uint32_t TVeltoVCDControl::fail(std::uint32_t rc, std::string reason) {
    m_lastError = std::move(reason);
    return rc;
}

VcdDiscPlan TVeltoVCDControl::Plan() const {
    VcdDiscPlan plan;
    plan.kind = vcdKind;
    plan.albumId = albumId;
    plan.volumeCount = volumeCount;
    plan.volumeNumber = volumeNumber;
    plan.isoSectors = isoSectors;
    plan.tracks.reserve(sources.size());
    for (const auto& s : sources) plan.tracks.push_back(TrackPlanFrom(*s));
    return plan;
}

std::uint64_t TVeltoVCDControl::generatedSize(const char* key) const {
    if (key == kKeyInfo || key == kKeyEntries || key == kKeyTracks) return 2048;
    if (key == kKeyLot || key == kKeyLotX) return kLotSize;
    if (key == kKeyCdiConfig) return BuildCdiConfig().size();
    const VcdDiscPlan plan = Plan();
    if (key == kKeyPsd || key == kKeyPsdX) return PsdSize(plan);
    if (key == kKeySearch) return SearchSize(plan);
    if (key == kKeyScandata) return ScanSize(plan);
    return 0;
}

// ---- structure ----

std::uint32_t TVeltoVCDControl::addGenerated(isodoc::VeltoISONodeTree& folder, const GeneratedFile& file,
                                             bool replaceExisting) {
    if (replaceExisting) {
        if (isodoc::VeltoISONodeObject* old = findNoCase(folder, file.name)) removeNode(folder, old);
    }
    auto node = std::make_unique<isodoc::VeltoISONodeFile>(this);
    const std::uint64_t size = generatedSize(file.key);
    // Universal time, as ISO 9660 records it with a zero offset.
    if (std::uint32_t rc = node->InitFromFindData(file.name, static_cast<std::uint32_t>(size), std::time(nullptr)))
        return rc;
    node->sourceFlags |= isodoc::kSourceSystem;
    node->producer = &TVeltoVCDControl::Produce;
    node->producerContext = const_cast<char*>(file.key);
    node->producerByte = file.xaFileNumber;
    node->xaKind = 1;
    // Players read these at fixed sectors: the image writer puts them there.
    node->deferredRecord = FixedSectorOf(file.key) != 0;
    std::unique_ptr<isodoc::VeltoISONodeObject> generic = std::move(node);
    isodoc::VeltoISONodeObject* linked = nullptr;
    if (std::uint32_t rc = folder.AddChild(generic, &linked)) {
        AddUsedBytes(-static_cast<std::int64_t>(size));
        return rc;
    }
    const char* key = file.key;
    if (key == kKeyPsd || key == kKeyPsdX || key == kKeySearch || key == kKeyScandata || key == kKeyCdiConfig)
        generatedNodes.push_back(static_cast<isodoc::VeltoISONodeFile*>(linked));
    return 0;
}

std::uint32_t TVeltoVCDControl::buildStructure(bool replaceExisting) {
    if (!root) return code(Result::NoFileOpen);
    generatedNodes.clear();
    const bool svcd = vcdKind == VcdKind::Svcd;
    const auto folders = svcd ? std::vector<const char*>(std::begin(kSvcdFolders), std::end(kSvcdFolders))
                              : std::vector<const char*>(std::begin(kVcdFolders), std::end(kVcdFolders));
    for (const char* name : folders) {
        isodoc::VeltoISONodeTree* folder = findFolder(*root, name);
        if (!folder) {
            if (isodoc::VeltoISONodeObject* file = findNoCase(*root, name)) removeNode(*root, file);
            std::string n = name;
            if (std::uint32_t rc = root->NewFolder(&folder, &n)) return rc;
            folder->xaKind = 1;
        }
        folder->sourceFlags |= isodoc::kSourceSystem;
    }
    std::size_t count = 0;
    const GeneratedFile* files = generatedFiles(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!(files[i].kinds & kindBit(vcdKind))) continue;
        isodoc::VeltoISONodeTree* folder = findFolder(*root, files[i].folder);
        if (!folder) return code(Result::Failed);
        if (std::uint32_t rc = addGenerated(*folder, files[i], replaceExisting)) return rc;
    }
    return 0;
}

isodoc::VeltoISONodeTree* TVeltoVCDControl::trackFolder() const {
    return root ? findFolder(*root, vcdKind == VcdKind::Svcd ? "MPEG2" : "MPEGAV") : nullptr;
}

void TVeltoVCDControl::resizeGenerated() {
    for (isodoc::VeltoISONodeFile* node : generatedNodes) {
        const char* key = static_cast<const char*>(node->producerContext);
        if (key == kKeyCdiConfig) continue;
        const std::uint64_t size = generatedSize(key);
        if (size == node->size) continue;
        AddUsedBytes(-static_cast<std::int64_t>(node->size));
        node->size = size;
        AddUsedBytes(static_cast<std::int64_t>(size));
    }
}

void TVeltoVCDControl::rebuildTrackFiles() {
    isodoc::VeltoISONodeTree* folder = trackFolder();
    if (!folder) return;
    std::vector<isodoc::VeltoISONodeObject*> old;
    for (const auto& c : folder->Children())
        if (beginsNoCase(c->name, "AVSEQ")) old.push_back(c.get());
    for (isodoc::VeltoISONodeObject* n : old) removeNode(*folder, n);
    totalPacks = 0;
    const std::int64_t now = std::time(nullptr);
    for (std::size_t i = 0; i < sources.size() && i < kMaxVcdTracks; ++i) {
        TVeltoMPEGSource& s = *sources[i];
        char name[16];
        std::snprintf(name, sizeof name, vcdKind == VcdKind::Svcd ? "AVSEQ%02u.MPG" : "AVSEQ%02u.DAT",
                      static_cast<unsigned>(i + 1));
        auto node = std::make_unique<VeltoISOVCDNodeFile>(this);
        if (node->InitFromFindData(name, s.packCount * 2048u, now)) continue;
        node->sourceFlags |= isodoc::kSourceSystem;
        node->producer = &TVeltoVCDControl::Produce;
        node->producerContext = &s;
        node->producerByte = static_cast<std::uint8_t>(i + 1);
        node->xaKind = 2;
        node->deferredRecord = true;
        std::unique_ptr<isodoc::VeltoISONodeObject> generic = std::move(node);
        if (folder->AddChild(generic)) {
            AddUsedBytes(-static_cast<std::int64_t>(s.packCount) * 2048);
            continue;
        }
        totalPacks += s.packCount;
    }
}

VeltoISOVCDNodeFile* TVeltoVCDControl::TrackNode(std::size_t index) const {
    isodoc::VeltoISONodeTree* folder = trackFolder();
    if (!folder || index >= sources.size()) return nullptr;
    for (const auto& c : folder->Children())
        if (auto* t = dynamic_cast<VeltoISOVCDNodeFile*>(c.get()); t && t->Source() == sources[index].get()) return t;
    return nullptr;
}

// ---- sources ----

int TVeltoVCDControl::AddSource(std::unique_ptr<TVeltoMPEGSource>& source) {
    if (!source) {
        m_lastError = "no source given";
        return -1;
    }
    if (!root) {
        m_lastError = "the Video CD document is not open";
        return -1;
    }
    if (sources.size() >= kMaxVcdTracks) {
        m_lastError = source->name + ": a Video CD holds at most " + std::to_string(kMaxVcdTracks) +
                      " MPEG tracks; this would be track " + std::to_string(sources.size() + 2);
        return -1;
    }
    if (MpegResult r = source->Scan(); r != MpegResult::Success) {
        m_lastError = source->name + ": " + MpegResultText(r);
        if (source->Refusal().issue != MpegIssue::None) m_lastError += ": " + MpegNoteText(source->Refusal());
        return -1;
    }
    if (source->packCount == 0) {
        m_lastError = source->name + ": no packs";
        return -1;
    }
    const std::uint64_t added = std::uint64_t{pregapSectors} + frontMargin + source->packCount + rearMargin;
    if (kMinIsoSectors + std::uint64_t{trackSectorsTotal} + added >= kMaxImageSectors) {
        m_lastError = source->name + ": the disc would reach " +
                      std::to_string(kMaxImageSectors / 4500) + " minutes, more than a CD holds";
        return -1;
    }
    trackSectorsTotal += pregapSectors;
    source->startSector = trackSectorsTotal;
    trackSectorsTotal += source->packCount + frontMargin + rearMargin;
    sources.push_back(std::move(source));
    resizeGenerated();
    rebuildTrackFiles();
    SetModified(true);
    m_lastError.clear();
    return static_cast<int>(sources.size() - 1);
}

std::unique_ptr<TVeltoMPEGSource> TVeltoVCDControl::RemoveSource(std::size_t index) {
    if (index >= sources.size()) return nullptr;
    const std::uint32_t d = pregapSectors + frontMargin + rearMargin + sources[index]->packCount;
    for (std::size_t i = index + 1; i < sources.size(); ++i) sources[i]->startSector -= d;
    trackSectorsTotal -= d;
    std::unique_ptr<TVeltoMPEGSource> removed = std::move(sources[index]);
    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(index));
    resizeGenerated();
    rebuildTrackFiles();
    SetModified(true);
    return removed;
}

// ---- descriptor files ----

std::uint32_t TVeltoVCDControl::Produce(isodoc::VeltoISONodeFile* node, std::uint64_t offset, std::uint8_t* buffer,
                                        std::uint32_t count, std::uint32_t* value) {
    auto* doc = node ? dynamic_cast<TVeltoVCDControl*>(node->document) : nullptr;
    if (!doc) return code(Result::Failed);
    return doc->produce(node, offset, buffer, count, value);
}

std::uint32_t TVeltoVCDControl::produce(isodoc::VeltoISONodeFile* node, std::uint64_t offset, std::uint8_t* buffer,
                                        std::uint32_t count, std::uint32_t* value) {
    const bool control = buffer == nullptr && count == 0;
    if (dynamic_cast<VeltoISOVCDNodeFile*>(node)) {
        // A track's packs go straight into the image's Form 2 sectors, which
        // hold 2,324 bytes each: they are no 2,048-byte file data.
        if (control && offset == 0 && value) *value = static_cast<std::uint32_t>(node->size);
        return control ? 0 : code(Result::ReadFailed);
    }
    const char* key = static_cast<const char*>(node->producerContext);
    auto build = [&] { return buildFile(key); };
    const bool known = key == kKeyInfo || key == kKeyEntries || key == kKeyTracks || key == kKeyLot ||
                       key == kKeyLotX || key == kKeyPsd || key == kKeyPsdX || key == kKeySearch ||
                       key == kKeyScandata || key == kKeyCdiConfig;
    if (!known) return code(Result::Failed);
    std::lock_guard<std::mutex> lock(m_transferLock);
    if (control && offset == 1) {
        m_transfers.erase(node);
        return 0;
    }
    if (control) {
        VcdBytes bytes = build();
        bytes.resize(static_cast<std::size_t>(node->size), 0);
        if (value) *value = static_cast<std::uint32_t>(bytes.size());
        m_transfers[node] = std::move(bytes);
        return 0;
    }
    if (!buffer) return code(Result::Failed);
    auto it = m_transfers.find(node);
    if (it == m_transfers.end()) {
        VcdBytes bytes = build();
        bytes.resize(static_cast<std::size_t>(node->size), 0);
        it = m_transfers.emplace(node, std::move(bytes)).first;
    }
    const VcdBytes& bytes = it->second;
    if (offset > bytes.size() || count > bytes.size() - offset) return code(Result::ReadFailed);
    std::memcpy(buffer, bytes.data() + offset, count);
    return 0;
}

VcdBytes TVeltoVCDControl::buildFile(const char* key) const {
    const VcdDiscPlan plan = Plan();
    auto block = [](const VcdBlock& b) { return VcdBytes(b.begin(), b.end()); };
    if (key == kKeyInfo) return block(BuildInfo(plan));
    if (key == kKeyEntries) return block(BuildEntries(plan));
    if (key == kKeyTracks) return block(BuildTracks(plan));
    if (key == kKeyLot || key == kKeyLotX) return BuildLot(plan);
    if (key == kKeyPsd || key == kKeyPsdX) return BuildPsd(plan);
    if (key == kKeySearch) return BuildSearch(plan);
    if (key == kKeyScandata) return BuildScandata(plan);
    if (key == kKeyCdiConfig) return BuildCdiConfig();
    return {};
}

std::uint32_t TVeltoVCDControl::FixedSectorOf(const char* key) {
    if (key == kKeyInfo) return kInfoSector;
    if (key == kKeyEntries) return kEntriesSector;
    if (key == kKeyLot) return kLotSector;
    if (key == kKeyPsd) return kPsdSector;
    return 0;
}

// ---- opening an image ----

bool TVeltoVCDControl::DetectKind(isodoc::VeltoISOControl& doc, VcdKind& kind) {
    if (!doc.root || !doc.container) return false;
    if (!dynamic_cast<containers::VeltoBINFile*>(doc.container.get()) &&
        !dynamic_cast<containers::VeltoCUEFile*>(doc.container.get()))
        return false;
    auto signature = [&](isodoc::VeltoISONodeTree* folder, const char* name, const char* expected,
                         std::uint8_t* version) {
        isodoc::VeltoISONodeObject* n = folder ? findNoCase(*folder, name) : nullptr;
        if (!n || n->IsDirectory() || n->size < 9) return false;
        std::uint8_t head[9] = {};
        if (static_cast<isodoc::VeltoISONodeFile*>(n)->ReadData(head, 0, sizeof head)) return false;
        if (!sameNoCase(std::string_view(reinterpret_cast<const char*>(head), 8), expected)) return false;
        if (version) *version = head[8];
        return true;
    };
    const isodoc::VeltoISONodeTree& r = *doc.root;
    if (isodoc::VeltoISONodeTree* vcd = findFolder(r, "VCD"); vcd && findFolder(r, "MPEGAV")) {
        std::uint8_t version = 0;
        if (!signature(vcd, "ENTRIES.VCD", "ENTRYVCD", nullptr) || !signature(vcd, "INFO.VCD", "VIDEO_CD", &version))
            return false;
        kind = version == 1 ? VcdKind::Vcd11 : VcdKind::Vcd20;
        return true;
    }
    if (isodoc::VeltoISONodeTree* svcd = findFolder(r, "SVCD"); svcd && findFolder(r, "MPEG2")) {
        if (!signature(svcd, "ENTRIES.SVD", "ENTRYVCD", nullptr) || !signature(svcd, "INFO.SVD", "SUPERVCD", nullptr))
            return false;
        kind = VcdKind::Svcd;
        return true;
    }
    return false;
}

std::uint32_t TVeltoVCDControl::OpenImage(const std::string& fileName) {
    m_openNotes.clear();
    ReleaseTemp();
    sources.clear();
    if (std::uint32_t rc = Open(fileName, false)) return fail(1, fileName + ": " + ErrorText(rc));
    VcdKind kind = VcdKind::Vcd20;
    if (!DetectKind(*this, kind)) {
        Close();
        return fail(1, fileName + ": not a Video CD or Super Video CD image");
    }
    // The nodes of the image become the structure of a document of its kind.
    struct TrackFile {
        std::string name;
        std::uint32_t lba, sectors;
    };
    std::vector<TrackFile> found;
    const char* trackFolderName = kind == VcdKind::Svcd ? "MPEG2" : "MPEGAV";
    if (isodoc::VeltoISONodeTree* folder = findFolder(*root, trackFolderName)) {
        for (std::size_t n = 1; n <= kMaxVcdTracks && n <= folder->Children().size(); ++n) {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "AVSEQ%02u", static_cast<unsigned>(n));
            isodoc::VeltoISONodeObject* child = nullptr;
            for (const auto& c : folder->Children())
                if (beginsNoCase(c->name, prefix)) {
                    child = c.get();
                    break;
                }
            if (!child) break;
            if (child->IsDirectory() || (child->sourceFlags & (isodoc::kSourceNew | isodoc::kSourceProducer)) ||
                !child->FromImage() || !child->extentBlock) {
                m_openNotes.push_back(child->name + ": not a track file of the image");
                break;
            }
            const std::vector<std::uint8_t> record = child->ReadRecord();
            if (!HasForm2XaEntry(record)) {
                m_openNotes.push_back(child->name + ": no Mode 2 Form 2 file");
                break;
            }
            found.push_back({child->name, child->extentLba, Form2FileSectors(static_cast<std::uint32_t>(
                                                                std::min<std::uint64_t>(child->size, UINT32_MAX)))});
        }
    }
    setUp(kind);
    if (std::uint32_t rc = buildStructure(true)) {
        Close();
        return fail(1, fileName + ": " + ErrorText(rc));
    }

    for (const TrackFile& t : found) {
        // Where the track's raw sectors lie: one BIN of 2,352-byte sectors.
        platform::HostFile* host = nullptr;
        std::uint64_t offset = 0;
        if (auto* cue = dynamic_cast<containers::VeltoCUEFile*>(container.get())) {
            for (const auto& span : cue->Spans()) {
                if (t.lba < span.firstSector || t.lba >= span.firstSector + span.sectors || span.part < 0) continue;
                if (span.stride != kRawSectorSize || span.sectorSize != kRawSectorSize ||
                    std::uint64_t{t.lba} + t.sectors > std::uint64_t{span.firstSector} + span.sectors)
                    break;
                const auto& part = cue->Parts()[static_cast<std::size_t>(span.part)];
                host = part.host ? part.host.get() : container->Host();
                offset = span.offset + std::uint64_t{t.lba - span.firstSector} * kRawSectorSize;
                break;
            }
        } else if (container->Host()) {
            host = container->Host();
            offset = std::uint64_t{t.lba} * kRawSectorSize;
        }
        if (!host) {
            m_openNotes.push_back(t.name + ": its sectors are not raw 2,352-byte sectors of the image");
            continue;
        }
        // The empty sectors of the front margin (and any after the packs)
        // belong to the layout, not to the stream: a track saved again gets
        // its margins anew.
        std::uint32_t first = 0, last = t.sectors;
        std::vector<std::uint8_t> raw(kRawSectorSize);
        auto emptyAt = [&](std::uint32_t i) {
            if (host->readAt(offset + std::uint64_t{i} * kRawSectorSize, raw.data(), raw.size()) != raw.size())
                return false;
            return allZero(raw.data() + kForm2DataOffset, kPackSectorPayload);
        };
        while (first < last && emptyAt(first)) ++first;
        while (last > first && emptyAt(last - 1)) --last;
        auto view = std::make_unique<VeltoTrackMpegFile>();
        auto source = std::make_unique<TVeltoMPEGSource>();
        MpegResult r = MpegResult::CantOpen;
        if (last > first && view->OpenRaw(host, offset + std::uint64_t{first} * kRawSectorSize, last - first))
            r = source->OpenTrack(std::move(view), t.name, t.lba + first);
        // The scan reports to whoever watches the document.
        source->callback = callback;
        source->callbackOwner = callbackOwner;
        if (r == MpegResult::Success) r = source->Scan();
        source->callback = nullptr;
        source->callbackOwner = nullptr;
        if (r == MpegResult::Cancelled) {
            sources.clear();
            Close();
            return fail(1, fileName + ": cancelled");
        }
        if (r != MpegResult::Success) {
            std::string why = t.name + ": " + MpegResultText(r);
            if (source->Refusal().issue != MpegIssue::None) why += ": " + MpegNoteText(source->Refusal());
            m_openNotes.push_back(why);
            continue;
        }
        if (AddSource(source) < 0) m_openNotes.push_back(m_lastError);
    }
    rebuildTrackFiles();
    modified = false;
    m_lastError.clear();
    return 0;
}

// ---- extraction ----

std::uint32_t TVeltoVCDControl::ExtractTrack(std::size_t index, const std::string& target, bool overwrite,
                                             VcdExtractProgress progress, void* user,
                                             const std::atomic<bool>* cancel) {
    TVeltoMPEGSource* s = Source(index);
    if (!s) return fail(code(Result::Failed), "no track " + std::to_string(index + 1));
    if (platform::HostIsDirectory(target)) return fail(code(Result::Failed), target + ": is a folder");
    if (platform::HostFileExists(target) && !overwrite) return 0;
    std::string folder = platform::HostDirName(target);
    if (folder.empty()) folder = ".";
    const std::string temp = platform::MakeHostTempFileIn(folder, ".orvanta-track-");
    if (temp.empty()) return fail(code(Result::NoFileOpen), target + ": cannot be created");
    auto out = platform::OpenHostFile(temp, "wb");
    std::uint32_t rc = out ? 0 : code(Result::NoFileOpen);
    auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    if (rc == 0 && s->IsTrack()) {
        TrackSectorReader* track = s->TrackReader();
        const std::uint32_t sectors = track->SectorCount();
        constexpr std::uint32_t kChunk = 64;
        std::vector<std::uint8_t> buf(std::size_t{kChunk} * kRawSectorSize);
        // Leading sectors without data are margins, not part of the stream.
        std::uint32_t first = 0;
        for (bool found = false; first < sectors && !found;) {
            const std::uint32_t got = track->ReadRawSectors(first, std::min(kChunk, sectors - first), buf.data());
            if (got == 0) break;
            for (std::uint32_t i = 0; i < got; ++i, ++first)
                if (!allZero(buf.data() + std::size_t{i} * kRawSectorSize + kForm2DataOffset,
                             kRawSectorSize - kForm2DataOffset - kForm2EdcSize)) {
                    found = true;
                    break;
                }
        }
        const std::uint32_t count = sectors - std::min(first, sectors);
        const auto header = MakeCdxaHeader(count);
        if (out->writeAt(0, header.data(), header.size()) != header.size()) rc = code(Result::CantWriteImage);
        std::uint64_t at = header.size();
        for (std::uint32_t done = 0; rc == 0 && done < count;) {
            if (cancelled()) {
                rc = fail(code(Result::Failed), "cancelled");
                break;
            }
            const std::uint32_t n = std::min(kChunk, count - done);
            if (track->ReadRawSectors(first + done, n, buf.data()) != n) {
                rc = fail(code(Result::ReadFailed), s->name + ": the image ends inside the track");
                break;
            }
            if (out->writeAt(at, buf.data(), std::size_t{n} * kRawSectorSize) != std::size_t{n} * kRawSectorSize)
                rc = code(Result::CantWriteImage);
            at += std::size_t{n} * kRawSectorSize;
            done += n;
            if (progress && progress(user, std::uint64_t{count} * 2048, std::uint64_t{done} * 2048))
                rc = fail(code(Result::Failed), "cancelled");
        }
    } else if (rc == 0) {
        auto in = platform::OpenHostFile(s->name, "rb");
        const std::uint64_t length = in ? in->length() : UINT64_MAX;
        if (!in || length == UINT64_MAX) rc = fail(code(Result::CantOpenFile), s->name + ": cannot be read");
        for (std::uint64_t at = 0; rc == 0 && at < length;) {
            if (cancelled()) {
                rc = fail(code(Result::Failed), "cancelled");
                break;
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, 1u << 20));
            if (in->copyTo(*out, at, at, n) != n) rc = code(Result::CantWriteImage);
            at += n;
            if (progress && progress(user, length, at)) rc = fail(code(Result::Failed), "cancelled");
        }
    }
    if (out && !out->close() && rc == 0) rc = code(Result::CantWriteImage);
    if (rc == code(Result::CantWriteImage) || rc == code(Result::NoFileOpen)) m_lastError = target + ": " + ErrorText(rc);
    if (rc == 0 && !platform::HostRenameFile(temp, target))
        rc = fail(code(Result::CantWriteImage), target + ": cannot be written");
    if (rc) platform::HostRemoveFile(temp);
    return rc;
}

// ---- image preparation ----

int TVeltoVCDControl::passNotify(writer::VeltoOuputControl*, void* user, int code, std::uintptr_t first,
                                 std::uintptr_t second) {
    auto* doc = static_cast<TVeltoVCDControl*>(user);
    switch (code) {
        case writer::kNotifyProgress:
            doc->report(doc->m_finalPass ? kVcdProgressIsoWrite : kVcdProgressIsoLayout, second, first);
            break;
        case writer::kNotifyItemStarted:
            if (doc->m_finalPass) {
                const auto* node = reinterpret_cast<const isodoc::VeltoISONodeObject*>(first);
                const std::string text = node ? "Saving " + node->name : std::string("Generating Path table ...");
                doc->report(kVcdProgressText, 0, reinterpret_cast<std::uintptr_t>(text.c_str()));
            }
            break;
        case writer::kNotifyLayoutFinished:
            if (doc->m_finalPass) doc->patchTrackRecords(*reinterpret_cast<writer::VeltoOuputControl*>(first));
            break;
        default: break;
    }
    return 0;
}

void TVeltoVCDControl::patchTrackRecords(writer::VeltoOuputControl& out) {
    for (const writer::DeferredRecord& d : out.deferred) {
        auto* track = dynamic_cast<VeltoISOVCDNodeFile*>(d.node);
        auto* file = dynamic_cast<isodoc::VeltoISONodeFile*>(d.node);
        if (!track && file && file->producer == &TVeltoVCDControl::Produce) {
            const char* key = static_cast<const char*>(file->producerContext);
            const std::uint32_t sector = FixedSectorOf(key);
            if (!sector) continue;
            VcdBytes bytes = buildFile(key);
            bytes.resize(static_cast<std::size_t>(file->size), 0);
            std::uint8_t both[8];
            putBoth32(both, sector);
            if (out.WriteBytes(std::uint64_t{sector} * 2048, bytes.data(), bytes.size()) ||
                out.WriteBytes(d.isoPosition + 2, both, sizeof both))
                m_patchFailed = true;
            putBoth32(both, static_cast<std::uint32_t>(bytes.size()));
            if (out.WriteBytes(d.isoPosition + 10, both, sizeof both)) m_patchFailed = true;
            continue;
        }
        if (!track || !track->Source()) continue;
        const TVeltoMPEGSource& s = *track->Source();
        std::uint8_t both[8];
        // The file covers the front margin and the packs; the rear margin lies outside it.
        putBoth32(both, s.startSector + isoSectors);
        if (out.WriteBytes(d.isoPosition + 2, both, sizeof both)) m_patchFailed = true;
        putBoth32(both, (s.packCount + frontMargin) * 2048u);
        if (out.WriteBytes(d.isoPosition + 10, both, sizeof both)) m_patchFailed = true;
        // The XA entry names the track's file number, as its sectors'
        // subheaders do. The identifier "AVSEQnn.DAT;1" puts it at byte 33 +
        // 13 + 8 of the record.
        const std::string& id = out.nameLevel == 0 ? track->shortName : track->name;
        if (id.size() == 11 && beginsNoCase(id, "AVSEQ")) {
            const std::uint8_t fileNumber = track->producerByte;
            if (out.WriteBytes(d.isoPosition + 33 + 13 + 8, &fileNumber, 1)) m_patchFailed = true;
        }
    }
}

std::uint32_t TVeltoVCDControl::isoPass(const std::string& file, bool final) {
    m_finalPass = final;
    const std::uint32_t rc = writer::SaveAs(*this, file, &TVeltoVCDControl::passNotify, this);
    m_finalPass = false;
    return rc;
}

std::uint32_t TVeltoVCDControl::PrepareImage(const std::string& tempFolder, const std::atomic<bool>* cancel) {
    ReleaseTemp();
    if (!root) return fail(1, "the Video CD document is not open");
    if (sources.empty()) return fail(1, "There is no track in the video image file!");
    if (const VcdPlanProblem p = CheckPlan(Plan()); p != VcdPlanProblem::None && p != VcdPlanProblem::PastDiscEnd)
        return fail(1, VcdPlanProblemText(p));
    auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    const std::string isoPath = platform::JoinHostPath(tempFolder, "tmp_vcdiso.bin");

    // The track files count in the used sectors with their nominal size, but
    // the ISO writer does not write their data.
    AddUsedSectors(-static_cast<std::int64_t>(totalPacks));
    isoSectors = UsedSectors();
    m_patchFailed = false;
    std::uint32_t rc = isoPass(isoPath, false);
    if (rc == 0) {
        platform::HostRemoveFile(isoPath);
        isoSectors = std::max(savedSize, kMinIsoSectors);
        if (cancelled()) rc = 5;
    }
    if (rc == 0 && savedSize > kInfoSector) {
        AddUsedSectors(static_cast<std::int64_t>(totalPacks));
        return fail(1, "the file system of the disc takes " + std::to_string(savedSize) +
                           " sectors; it must end before sector 150, where players read INFO");
    }
    if (rc == 0) rc = isoPass(isoPath, true);
    if (rc == 0 && m_patchFailed) rc = code(Result::Failed);
    AddUsedSectors(static_cast<std::int64_t>(totalPacks));
    if (rc == 5) return fail(5, "cancelled");
    if (rc) {
        platform::HostRemoveFile(isoPath);
        return fail(1, "the ISO part could not be written: " + ErrorText(rc));
    }
    m_isoTempPath = isoPath;
    if (savedSize > isoSectors) {
        ReleaseTemp();
        return fail(1, "the ISO part grew between its two layouts");
    }
    {
        auto f = platform::OpenHostFile(isoPath, "rb+");
        if (!f) {
            ReleaseTemp();
            return fail(1, isoPath + ": cannot be opened");
        }
        // Sector 16 marks the disc as CD-ROM XA.
        std::uint8_t sector[kRawSectorSize];
        constexpr std::uint64_t kAt = 16ull * kRawSectorSize;
        bool ok = f->readAt(kAt, sector, sizeof sector) == sizeof sector;
        if (ok) {
            std::uint8_t* pvd = sector + containers::kMode2HeaderSize;
            std::memcpy(pvd + 1024, "CD-XA001", 8);
            // The volume spans the whole ISO part, the fixed descriptor
            // sectors beyond the file system's own end included.
            putBoth32(pvd + 80, isoSectors);
            containers::EncodeSector(sector, containers::SectorMode::Mode2Form1);
            ok = f->writeAt(kAt, sector, sizeof sector) == sizeof sector;
        }
        const std::uint64_t length = f->length();
        const std::uint64_t written = length == UINT64_MAX ? 0 : length / kRawSectorSize;
        if (ok && written < isoSectors) {
            // Padding up to the ISO part's least size: empty Form 1 sectors
            // (all zero bytes after the header, whose EDC and parity are zero too).
            std::vector<std::uint8_t> zeros(std::size_t(isoSectors - written) * kRawSectorSize, 0);
            ok = f->writeAt(written * kRawSectorSize, zeros.data(), zeros.size()) == zeros.size();
        }
        if (!f->close() || !ok) {
            ReleaseTemp();
            return fail(1, isoPath + ": cannot be written");
        }
    }
    isoTemp = platform::OpenHostFile(isoPath, "rb");
    if (!isoTemp) {
        ReleaseTemp();
        return fail(1, isoPath + ": cannot be opened");
    }
    imageSectors = isoSectors + trackSectorsTotal;
    if (imageSectors >= kMaxImageSectors) {
        ReleaseTemp();
        return fail(1, "the disc would have " + std::to_string(imageSectors) + " sectors, more than a CD holds");
    }
    m_map.clear();
    m_map.reserve(trackSectorsTotal);
    mapDone = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (cancelled() || report(kVcdProgressTrack, sources.size(), i)) {
            ReleaseTemp();
            return fail(5, "cancelled");
        }
        if (std::uint32_t r = mapSource(i, cancel)) {
            ReleaseTemp();
            return r;
        }
    }
    m_lastError.clear();
    return 0;
}

std::uint32_t TVeltoVCDControl::mapSource(std::size_t index, const std::atomic<bool>* cancel) {
    TVeltoMPEGSource& s = *sources[index];
    const bool svcd = vcdKind == VcdKind::Svcd;
    const auto fileNumber = static_cast<std::uint8_t>(index + 1);
    auto add = [&](std::uint8_t file, std::uint8_t channel, std::uint8_t submode, std::uint8_t coding,
                   std::uint32_t source, std::uint64_t offset, std::uint32_t length) {
        VcdSectorRecord r;
        r.subheader[0] = file;
        r.subheader[1] = channel;
        r.subheader[2] = submode;
        r.subheader[3] = coding;
        r.source = source;
        r.offset = offset;
        r.length = length;
        m_map.push_back(r);
        ++mapDone;
    };
    auto cancelled = [&] {
        return (cancel && cancel->load(std::memory_order_relaxed)) ||
               report(kVcdProgressMap, trackSectorsTotal, mapDone) != 0;
    };
    for (std::uint32_t i = 0; i < pregapSectors; ++i) add(0, 0, 0x20, 0, 0, 0, 0);
    for (std::uint32_t i = 0; i < frontMargin; ++i) add(fileNumber, 0, 0x60, 0, 0, 0, 0);
    if (cancelled()) return fail(5, "cancelled");
    for (std::uint32_t p = 0; p < s.packCount; ++p) {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        if (s.IsTrack()) {
            std::uint8_t sub[kSubheaderSize];
            if (s.LocateSector(p, offset, size, sub) != 0)
                return fail(1, s.name + ": sector " + std::to_string(p) + " of the track cannot be found");
            // The sector keeps its subheader; only the file number follows
            // the track's new place on the disc.
            add(svcd ? sub[0] : fileNumber, sub[1], sub[2], sub[3], static_cast<std::uint32_t>(index + 1), offset,
                size);
        } else {
            PackInfo info;
            if (s.LocatePack(p, offset, size, info) != 0)
                return fail(1, s.name + ": pack " + std::to_string(p) + " can no longer be found in the file");
            std::uint8_t channel = 0, submode = 0x60, coding = 0;
            switch (info.kind) {
                case PackKind::Video: channel = 1, submode = 0x62, coding = 0x0F; break;
                case PackKind::Audio:
                    channel = (info.audio[1] || info.audio[2]) ? 2 : 1, submode = 0x64, coding = 0x7F;
                    break;
                case PackKind::PrivateStream1: channel = 2, submode = 0x62, coding = 0x0F; break;
                default: break;
            }
            if (p + 1 == s.packCount) submode |= 0x01;  // end of record
            add(svcd ? 1 : fileNumber, channel, submode, svcd ? 0x80 : coding, static_cast<std::uint32_t>(index + 1),
                offset, size);
        }
        if (p % 256 == 0 && cancelled()) return fail(5, "cancelled");
    }
    if (cancelled()) return fail(5, "cancelled");
    for (std::uint32_t i = 0; i < rearMargin; ++i) add(fileNumber, 0, 0x60, 0, 0, 0, 0);
    if (cancelled()) return fail(5, "cancelled");
    return 0;
}

std::uint32_t TVeltoVCDControl::PackSector(std::size_t index) const {
    const TVeltoMPEGSource* s = Source(index);
    return s ? isoSectors + s->startSector + frontMargin : 0;
}

std::uint32_t TVeltoVCDControl::readTrackSectors(std::uint32_t sector, std::uint8_t* out, std::uint32_t count,
                                                 std::size_t stride, bool edc) {
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t at = sector + done - isoSectors;
        if (at >= m_map.size()) break;
        // Packs that follow one another in their file are read at once.
        const VcdSectorRecord& head = m_map[at];
        std::uint32_t run = 1;
        std::size_t bytes = head.length;
        if (head.source) {
            while (done + run < count && at + run < m_map.size() && run < kReadRun) {
                const VcdSectorRecord& prev = m_map[at + run - 1];
                const VcdSectorRecord& next = m_map[at + run];
                if (next.source != head.source || next.offset != prev.offset + prev.length) break;
                bytes += next.length;
                ++run;
            }
            if (head.source > sources.size()) break;
            m_runBuffer.resize(std::max(m_runBuffer.size(), bytes));
            if (sources[head.source - 1]->ReadHostBytes(head.offset, m_runBuffer.data(), bytes) != bytes) {
                m_lastError = sources[head.source - 1]->name + ": the file ends before pack data it held when it was added";
                break;
            }
        }
        std::size_t from = 0;
        for (std::uint32_t i = 0; i < run; ++i, ++done) {
            const VcdSectorRecord& r = m_map[at + i];
            std::uint8_t* o = out + std::size_t{done} * stride;
            std::memcpy(o, r.subheader, 4);
            std::memcpy(o + 4, r.subheader, 4);
            const std::uint32_t length = std::min(r.length, kPackSectorPayload);
            if (r.source) std::memcpy(o + kSubheaderSize, m_runBuffer.data() + from, length);
            std::memset(o + kSubheaderSize + length, 0, kPackSectorPayload - length);
            from += r.length;
            if (edc) {
                const std::uint32_t e = containers::ComputeEdc(o, kSubheaderSize + kPackSectorPayload);
                for (int k = 0; k < 4; ++k) o[kSubheaderSize + kPackSectorPayload + k] = static_cast<std::uint8_t>(e >> (8 * k));
            }
        }
    }
    return done;
}

std::uint32_t TVeltoVCDControl::readSectors(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count,
                                            std::size_t stride, bool edc) {
    if (!isoTemp) return 0;
    std::uint32_t done = 0;
    while (done < count && sector + done < isoSectors) {
        const std::uint32_t n = std::min({count - done, isoSectors - (sector + done), kReadRun});
        m_runBuffer.resize(std::max(m_runBuffer.size(), std::size_t{n} * kRawSectorSize));
        const std::size_t got =
            isoTemp->readAt(std::uint64_t{sector + done} * kRawSectorSize, m_runBuffer.data(), std::size_t{n} * kRawSectorSize);
        const auto whole = static_cast<std::uint32_t>(got / kRawSectorSize);
        for (std::uint32_t i = 0; i < whole; ++i)
            std::memcpy(buffer + std::size_t{done + i} * stride, m_runBuffer.data() + std::size_t{i} * kRawSectorSize + 16,
                        stride);
        done += whole;
        if (whole < n) return done;
    }
    if (done < count && sector + done < imageSectors) {
        const std::uint32_t n = std::min(count - done, imageSectors - (sector + done));
        done += readTrackSectors(sector + done, buffer + std::size_t{done} * stride, n, stride, edc);
    }
    return done;
}

std::uint32_t TVeltoVCDControl::ReadSectorsForImage(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count) {
    return readSectors(sector, buffer, count, kRawSectorSize - 16, true);  // 2,336 bytes
}

std::uint32_t TVeltoVCDControl::ReadSectorsForBurn(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count) {
    return readSectors(sector, buffer, count, kSubheaderSize + kPackSectorPayload, false);  // 2,332 bytes
}

void TVeltoVCDControl::ReleaseTemp() {
    isoTemp.reset();
    if (!m_isoTempPath.empty()) platform::HostRemoveFile(m_isoTempPath);
    m_isoTempPath.clear();
    m_map.clear();
    m_map.shrink_to_fit();
}

}  // namespace orv::vcd
