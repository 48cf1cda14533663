#pragma once

// Nodes of a FAT image: the shared part, folders and files.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "diskimage/VeltoDIControl.h"

namespace orv::platform {
class HostFile;
}

namespace orv::diskimage {

class VeltoFATControl;
class VeltoFATTreeObject;
using FatEntry = std::array<std::uint8_t, 32>;

class VeltoFATDIObject : public VeltoDIObject {
public:
    VeltoFATDIObject(VeltoFATControl* control, VeltoDIObject* parent);

    Result LoadFromEntry(const std::uint8_t* entry, const std::string* longName) override;
    Result LoadFromPath(const std::string& localPath) override;
    Result Delete() override;
    // Plain rename: the name only, no new slots.
    Result Rename(const std::string& newName) override;
    Result Write(VeltoDIOuputControl&) override { return Result::Failed; }
    Result Extract(const std::string&, bool, DIExtractCallback, void*) override { return Result::Failed; }
    // The node's directory entries: long-name parts (highest first), then the 8.3 entry.
    virtual void BuildEntries(std::vector<FatEntry>& list, bool withLongName) const;

    VeltoFATControl& fat() const;
    VeltoFATTreeObject* parentTree() const;
    bool AddedFromDisk() const { return (attributes & kDIAddedFromDisk) != 0; }
    std::uint32_t SlotsHeld() const;
    // The whole rename: new slots and short name in the parent, then the name.
    Result RenameWithSlots(const std::string& newName);
    // "/A/B" for the messages of an extraction run.
    std::string nodePathForDiagnostics() const;

    FatEntry entry{};
    std::int32_t firstSlot = -1;
    std::int32_t entrySlot = -1;
};

class VeltoFATFileObject : public VeltoFATDIObject {
public:
    VeltoFATFileObject(VeltoFATControl* control, VeltoDIObject* parent);
    Result Rename(const std::string& newName) override { return RenameWithSlots(newName); }
    Result Write(VeltoDIOuputControl& out) override;
    Result Extract(const std::string& folder, bool overwrite, DIExtractCallback callback, void* arg) override;

private:
    Result copyClusters(platform::HostFile& dst, DIExtractCallback callback, void* arg);
};

class VeltoFATTreeObject : public VeltoFATDIObject {
public:
    VeltoFATTreeObject(VeltoFATControl* control, VeltoDIObject* parent);

    Result LoadFromEntry(const std::uint8_t* entry, const std::string* longName) override;
    Result LoadFromPath(const std::string& localPath) override;
    Result Delete() override;
    Result Rename(const std::string& newName) override { return RenameWithSlots(newName); }
    Result Write(VeltoDIOuputControl& out) override;
    Result Extract(const std::string& folder, bool overwrite, DIExtractCallback callback, void* arg) override;
    Result Command(DICommand op, const std::string* text, VeltoDIObject* node, VeltoDIObject** result) override;
    // Unlinks a child; without destroy the caller takes ownership of it.
    Result RemoveChild(VeltoDIObject* node, bool destroy);

    Result NewFolder(const std::string* proposed, VeltoDIObject** result);
    Result AddPath(const std::string& localPath, VeltoDIObject** result);
    Result MoveHere(VeltoDIObject* node, VeltoDIObject** result);
    // Takes the node on success; on failure `node` still owns it.
    Result Insert(std::unique_ptr<VeltoFATDIObject>& node, VeltoFATDIObject** placed);
    // Reserves n contiguous free slots, growing a subdirectory; -1 when impossible.
    std::int64_t FindSlots(std::uint32_t n);
    std::string MakeShortName(const std::string& forName, std::shared_ptr<std::uint16_t>& mask);
    Result ReslotForName(VeltoFATDIObject& child, const std::string& newName);
    // Marks this folder as made by the program: one cluster, "." and ".." taken.
    Result InitNewDirectory();

    std::vector<std::uint8_t> slotMap;
    std::uint32_t slotCount = 0;
    std::uint32_t newFolderCounter = 0;

private:
    friend class VeltoFATDIObject;
    Result loadEntries(const std::vector<std::uint8_t>& data, int depth);
    Result readContents(std::vector<std::uint8_t>& data);
    void freeSlots(VeltoFATDIObject& child);
    void releaseShortName(VeltoFATDIObject& child);
    void noteShortName(const VeltoFATDIObject& child, int delta);
    bool shortNameTaken(const std::string& upper) const;
    void writeChildren(VeltoDIOuputControl& out, std::vector<std::uint8_t>& data);
    std::unique_ptr<VeltoDIObject> detach(VeltoDIObject* node);
    std::uint32_t slotsNeeded(const std::string& forName, bool& longName) const;

    // Upper-cased 8.3 names of the children, counted, so generated names never collide.
    std::unordered_map<std::string, int> m_shortNames;
    // Digit masks of generated names by their upper-cased "prefix|extension".
    std::unordered_map<std::string, std::shared_ptr<std::uint16_t>> m_tailMasks;
};

// A name from the image made safe as one local path component ("", ".",
// "..", "/" and NUL replaced); a replacement is noted in the diagnostics.
std::string SafeLeafName(const std::string& name, VeltoDIControl& control);
// The same, shortened (extension kept, unique among the node's siblings)
// when longer than a host file name may be; noted as well.
std::string LocalLeafName(const VeltoDIObject& node);
// Extraction answers other than Success and Failed concern one item (its
// data could not be read): the run goes on past it. Failed ends the run.
bool IsExtractFailureOfItem(Result r);
// Frees the clusters of a node (and its subtree) that never got a place.
void ReleaseUnplaced(VeltoFATDIObject& node);

}  // namespace orv::diskimage
