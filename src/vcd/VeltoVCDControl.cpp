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

}  // namespace orv::vcd
