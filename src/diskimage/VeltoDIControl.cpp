/*
 * Provides the shared base for disk images: an image control that owns the opened host file and
 * the root node, a tree of nodes addressed by case-insensitive names and backslash paths, and a
 * per-save output object that forwards writes and progress. The base node and control answer
 * Failed for each image operation that a file system must supply itself. Open resets the control
 * and then attaches the raw file. The output object writes to the control's raw file until
 * OpenTarget swaps in a file it owns.
 */
#include "diskimage/VeltoDIControl.h"

#include <charconv>
#include <cstdio>

namespace orv::diskimage {

namespace {

// Only ASCII A–Z are folded, so names with other bytes must match exactly.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Different lengths fail at once, so "ab" never matches "abc".
bool sameNameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace

// These defaults let a file system override only the operations it supports.
Result VeltoDIObject::LoadFromEntry(const std::uint8_t*, const std::string*) { return Result::Failed; }
Result VeltoDIObject::LoadFromPath(const std::string&) { return Result::Failed; }
Result VeltoDIObject::Delete() { return Result::Failed; }
Result VeltoDIObject::Rename(const std::string&) { return Result::Failed; }
Result VeltoDIObject::Write(VeltoDIOuputControl&) { return Result::Failed; }
Result VeltoDIObject::Extract(const std::string&, bool, DIExtractCallback, void*) { return Result::Failed; }
Result VeltoDIObject::Command(DICommand, const std::string*, VeltoDIObject*, VeltoDIObject**) {
    return Result::Failed;
}

// Returns the first child whose name matches ignoring ASCII case; an empty name always gives
// nullptr.
VeltoDIObject* VeltoDIObject::FindChild(const std::string& childName) const {
    if (childName.empty()) return nullptr;
    for (const auto& c : children)
        if (sameNameNoCase(c->name, childName)) return c.get();
    return nullptr;
}

// The chain is gathered from this node upward and then emitted in reverse, so a node "A" inside
// "B" under the root gives "\B\A". The root's own name never appears.
std::string VeltoDIObject::GetNodePath(bool useShortNames) const {
    if (!parent) return "\\";
    std::vector<const VeltoDIObject*> chain;
    for (const VeltoDIObject* n = this; n->parent; n = n->parent) chain.push_back(n);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        out += "\\" + (useShortNames && !(*it)->shortName.empty() ? (*it)->shortName : (*it)->name);
    return out;
}

void VeltoDIObject::refreshTexts() {
    extension.clear();
    if (kind == DINodeKind::File) {
        // Only the first dot counts, so "a.tar.gz" gets the extension "tar.gz"; directories always
        // get an empty one.
        auto dot = name.find('.');
        if (dot != std::string::npos) extension = name.substr(dot + 1);
    }
    // "YYYY-MM-DD HH:MM", built by hand: this runs for every item opened.
    char buf[32];
    // The year is written in full; the 12-byte limit leaves room for the four two-digit fields
    // that follow within the 32-byte buffer.
    char* end = std::to_chars(buf, buf + 12, static_cast<int>(time.year)).ptr;
    auto two = [&end](char sep, int v) {
        *end++ = sep;
        // Negative values print as "00" and larger values keep their last two digits, so month 7
        // gives "-07" and minute 125 gives ":25".
        v = v < 0 ? 0 : v % 100;
        *end++ = static_cast<char>('0' + v / 10);
        *end++ = static_cast<char>('0' + v % 10);
    };
    two('-', time.month);
    two('-', time.day);
    two(' ', time.hour);
    two(':', time.minute);
    dateText.assign(buf, end);
}

Result VeltoDIControl::NewImage(int) { return Result::Failed; }
Result VeltoDIControl::SaveAs(const std::string&, DISaveCallback, void*) { return Result::Failed; }
Result VeltoDIControl::Save(DISaveCallback, void*) { return Result::Failed; }
Result VeltoDIControl::GetSpace(std::uint64_t&, std::uint64_t&) const { return Result::Failed; }

// The cluster size goes back to 512 bytes, with its mask 511 (size minus one), until a file system
// reads the real geometry.
void VeltoDIControl::Reset() {
    label.clear();
    modified = false;
    opened = false;
    path.clear();
    cancelled = false;
    clusterSize = 512;
    clusterMask = 511;
    root.reset();
    rawFile.reset();
}

Result VeltoDIControl::Open(const std::string& fileName) {
    // Reset is virtual, so a derived control clears its own state here as well.
    Reset();
    auto file = std::make_unique<VeltoDIRawFile>();
    // An interrupted earlier save that could not be undone is reported separately from a plain
    // open failure.
    if (!file->Open(fileName, "rb+")) return file->saveNotUndone ? kDISaveNotUndone : kDIOpenFailed;
    path = fileName;
    rawFile = std::move(file);
    opened = true;
    return Result::Success;
}

VeltoDIOuputControl::VeltoDIOuputControl(VeltoDIControl& control, DISaveCallback callback, void* arg)
    : callback(callback), callbackArg(arg), control(control), target(control.rawFile.get()) {
    std::uint64_t used = 0, all = 0;
    // The byte total for progress is the image's used space; when GetSpace fails, total stays 0
    // and Progress reports 0 of 0.
    if (control.GetSpace(used, all) == Result::Success) total = used;
}

Result VeltoDIOuputControl::WriteAt(const void* buffer, std::uint64_t offset, std::size_t count) {
    if (!target) return Result::Failed;
    // A short write is recorded for AllWritten but still returns Success, so callers check
    // AllWritten once the run ends.
    if (target->WriteAt(offset, buffer, count) != count) m_allWritten = false;
    return Result::Success;
}

Result VeltoDIOuputControl::OpenTarget(const std::string& fileName) {
    auto file = std::make_unique<VeltoDIRawFile>();
    // On failure the current target is kept.
    if (!file->Open(fileName, "rb+")) return Result::Failed;
    m_ownedTarget = std::move(file);
    target = m_ownedTarget.get();
    return Result::Success;
}

void VeltoDIOuputControl::Notify(const VeltoDIObject& item) {
    // Kind 3 carries the node and no byte counts.
    if (callback) callback(callbackArg, DIProgress{3, &item, 0, 0});
}

void VeltoDIOuputControl::Progress(std::uint64_t bytes) {
    done += bytes;
    // Done is clamped, so done never passes total: with total 1000, a run of 600 and then 600
    // bytes reports 600 and then 1000.
    if (done > total) done = total;
    if (callback) callback(callbackArg, DIProgress{1, nullptr, done, total});
}

}  // namespace orv::diskimage
