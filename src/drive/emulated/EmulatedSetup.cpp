/*
 * Turns a text spec into an emulated drive and its transport. ParseEmulatedSpec splits and checks
 * the spec, MakeEmulatedDrive builds the disc (loading any image and, for overwritable media,
 * copying it into rewritable blocks), and CreateEmulatedDrive joins the two and names the drive.
 * EmulatedTransport passes each SCSI request to the drive under its own mutex. When destroyed, it
 * saves the disc if a save path was given. Failed saves go into a process-wide list that has its
 * own mutex and is emptied by TakeEmulatedSaveProblems.
 */
#include "drive/emulated/EmulatedSetup.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace orv::drive::emulated {

namespace {

struct KindName {
    const char* key;
    MediaKind kind;
};
const KindName kKinds[] = {
    {"none", MediaKind::None},         {"cdrom", MediaKind::CdRom},   {"cdr", MediaKind::CdR},
    {"cdrw", MediaKind::CdRw},         {"dvdr", MediaKind::DvdR},     {"dvdrw", MediaKind::DvdRwSeq},
    {"dvdplusr", MediaKind::DvdPlusR}, {"dvdplusrw", MediaKind::DvdPlusRw},
};

// CD capacities in a spec include these frames; the disc's block capacity excludes them.
constexpr std::uint32_t kLeadInFrames = 150;

// Accepts 1 to 10 digits, so stoull cannot overflow, and values from 1 to 0x7FFFFFFF. For example,
// "0" and "2147483648" are rejected.
std::optional<std::uint32_t> parseFrames(const std::string& text) {
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
    unsigned long long v = std::stoull(text);
    if (v == 0 || v > 0x7FFFFFFF) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// Save failures are queued here, under this lock, until TakeEmulatedSaveProblems drains them.
std::mutex g_problemsMutex;  // transports may go on any thread
std::vector<std::string> g_problems;

// An overwritable medium keeps its blocks in memory so they can be rewritten.
bool materialize(EmulatedDisc& disc, std::string& error) {
    // Only the first loaded track is kept. It is moved into a temporary CD-ROM disc so its user
    // data can be read block by block and written into this disc's rewritable storage.
    DiscTrack loaded = std::move(disc.tracks.front());
    disc.tracks.clear();
    disc.closedSessions = 0;
    disc.formatted = true;
    std::vector<std::uint8_t> block(2048);
    EmulatedDisc source;
    source.kind = MediaKind::CdRom;
    source.tracks.push_back(std::move(loaded));
    for (std::uint32_t i = 0; i < source.tracks.front().length; ++i) {
        if (!source.readUserData(static_cast<std::int32_t>(i), block.data()))
            return (error = "the image cannot be read", false);
        disc.overwriteBlocks(static_cast<std::int32_t>(i), block.data(), 1);
    }
    // The rebuilt first track counts as closed, since the image was already complete.
    if (!disc.tracks.empty()) disc.tracks.front().closed = true;
    return true;
}

}  // namespace

bool ParseEmulatedSpec(const std::string& text, EmulatedSpec& spec, std::string& error) {
    // The spec is reset first, so a failed parse leaves no values from an earlier one.
    spec = {};
    std::vector<std::string> parts;
    // Splits on every comma; text with no comma gives a single part, so parts.front() always
    // exists.
    for (std::size_t start = 0;;) {
        std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The first part is KIND, optionally followed by :IMAGE.
    std::string head = parts.front();
    std::size_t colon = head.find(':');
    std::string kind = head.substr(0, colon);
    if (colon != std::string::npos) {
        spec.image = head.substr(colon + 1);
        if (spec.image.empty()) return (error = "empty IMAGE after ':'", false);
    }
    auto k = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindName& n) { return kind == n.key; });
    if (k == std::end(kKinds)) return (error = "unknown KIND '" + kind + "'", false);
    spec.kind = k->kind;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // save= with no name is not matched here and falls through to the unknown-option error.
        if (p.rfind("save=", 0) == 0 && p.size() > 5) {
            spec.save = p.substr(5);
        } else if (p.rfind("capacity=", 0) == 0) {
            spec.capacityFrames = parseFrames(p.substr(9));
            if (!spec.capacityFrames) return (error = "bad capacity '" + p.substr(9) + "'", false);
        } else {
            return (error = "unknown option '" + p + "'", false);
        }
    }
    if (spec.kind == MediaKind::None && !spec.image.empty()) return (error = "an empty drive holds no IMAGE", false);
    if (spec.kind == MediaKind::CdRom && spec.image.empty()) return (error = "a pressed CD-ROM needs an IMAGE", false);
    const MediaInfo& mi = mediaInfo(spec.kind);
    if (spec.capacityFrames && !mi.recordable) return (error = "capacity applies to recordable media only", false);
    // For example, a CD capacity of 150 is refused, while 360000 leaves 359850 blocks.
    if (spec.capacityFrames && mi.cd && *spec.capacityFrames <= kLeadInFrames)
        return (error = "a CD capacity counts the 150 lead-in frames and must exceed them", false);
    return true;
}

std::shared_ptr<EmulatedDrive> MakeEmulatedDrive(const EmulatedSpec& spec, std::string& error) {
    EmulatedDisc disc;
    disc.kind = spec.kind;
    const MediaInfo& mi = mediaInfo(spec.kind);
    disc.capacity = mi.defaultCapacity;
    // A CD spec counts the lead-in frames, so they are subtracted; a DVD spec already gives
    // blocks.
    if (spec.capacityFrames) disc.capacity = mi.cd ? *spec.capacityFrames - kLeadInFrames : *spec.capacityFrames;
    if (!spec.image.empty()) {
        if (!LoadDiscImage(spec.image, disc, error)) return nullptr;
        std::int32_t end = disc.tracks.back().end();
        // Media that cannot be recorded hold a finalized image; recordable media must have room
        // for it.
        if (!mi.recordable) {
            disc.finalized = true;
        } else if (static_cast<std::uint32_t>(end) > disc.capacity) {
            error = "the image does not fit the medium's capacity";
            return nullptr;
        }
        if (mi.overwrite && !materialize(disc, error)) return nullptr;
    }
    std::string product = std::string("Emulated ") + (spec.kind == MediaKind::None ? "Drive" : mi.label);
    return std::make_shared<EmulatedDrive>(product, std::move(disc));
}

EmulatedTransport::~EmulatedTransport() {
    // The disc is saved only when a save path was given.
    if (m_savePath.empty() || !m_drive) return;
    std::string error;
    if (!SaveDiscImage(m_drive->disc(), m_savePath, error)) {
        std::lock_guard<std::mutex> lock(g_problemsMutex);
        g_problems.push_back("emulated drive: cannot save '" + m_savePath + "': " + error);
    }
}

bool EmulatedTransport::execute(_CDC_SCSI_REQUEST& request) {
    // Refuses a CDB length larger than the request's CDB buffer.
    if (request.cdbLength > request.cdb.size()) return false;
    // Commands to one drive run one at a time.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::span<std::uint8_t> data;
    if (request.data && request.dataLength) data = {static_cast<std::uint8_t*>(request.data), request.dataLength};
    MmcOutcome out = m_drive->execute({request.cdb.data(), request.cdbLength}, request.direction == 1, data);
    if (!out.delivered) return false;
    if (request.sense && request.senseLength) {
        // The sense buffer is cut to the smaller of the caller's buffer and kSenseSize. It is
        // zeroed, and then filled only on CHECK CONDITION.
        std::size_t n = std::min<std::size_t>(request.senseLength, kSenseSize);
        std::memset(request.sense, 0, n);
        if (out.status == kStatusCheckCondition) std::memcpy(request.sense, out.sense.data(), n);
    }
    // request.status reports the exchange itself; a CHECK CONDITION shows only in the copied
    // sense.
    request.status = kCdcStatusSuccess;
    return true;
}

std::vector<std::string> TakeEmulatedSaveProblems() {
    std::lock_guard<std::mutex> lock(g_problemsMutex);
    return std::exchange(g_problems, {});
}

bool CreateEmulatedDrive(const std::string& text, EmulatedDriveSetup& out) {
    EmulatedSpec spec;
    if (!ParseEmulatedSpec(text, spec, out.error)) return false;
    auto drive = MakeEmulatedDrive(spec, out.error);
    if (!drive) return false;
    std::string name = "Orvanta " + drive->product();
    // The name is padded with spaces or cut to kCdcNameLength, and copied without a terminator.
    name.resize(kCdcNameLength, ' ');
    std::memcpy(out.name.data(), name.data(), kCdcNameLength);
    out.transport = std::make_unique<EmulatedTransport>(std::move(drive), spec.save);
    return true;
}

}  // namespace orv::drive::emulated
