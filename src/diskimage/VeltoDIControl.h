#pragma once

// The generic disk-image layer: the document, its nodes and the object a
// save run writes through. A file system derives from all three.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/DIResult.h"
#include "diskimage/VeltoDIRawFile.h"
#include "platform/HostSystem.h"

namespace orv::diskimage {

class VeltoDIControl;
class VeltoDIObject;
class VeltoDIOuputControl;

enum class DINodeKind : std::uint8_t { Unset = 0, Directory = 1, File = 2 };

// Node attribute bits.
inline constexpr std::uint32_t kDIReadOnly = 0x1;
inline constexpr std::uint32_t kDIHidden = 0x2;
inline constexpr std::uint32_t kDIDirectory = 0x4;
inline constexpr std::uint32_t kDISystem = 0x10;
inline constexpr std::uint32_t kDIAddedFromDisk = 0x1000;

// Directory operations of VeltoDIObject::Command.
enum class DICommand { NewFolder = 1, ChildExists = 2, AddPath = 3, MoveHere = 4 };

// Progress of a save run: kind 3 names the node being written, kind 1 the bytes.
struct DIProgress {
    int kind = 0;
    const VeltoDIObject* node = nullptr;
    std::uint64_t done = 0, total = 0;
};
using DISaveCallback = void (*)(void* arg, const DIProgress& progress);
// Extraction: called with 0 before a node is copied and after every block.
using DIExtractCallback = void (*)(void* arg, const VeltoDIObject* node, std::uint64_t bytesDone);

class VeltoDIObject {
public:
    VeltoDIObject(VeltoDIControl* control, VeltoDIObject* parent) : control(control), parent(parent) {}
    virtual ~VeltoDIObject() { ClearChildren(); }
    VeltoDIObject(const VeltoDIObject&) = delete;
    VeltoDIObject& operator=(const VeltoDIObject&) = delete;

    // The base class answers Failed for everything a file system does not provide.
    virtual Result LoadFromEntry(const std::uint8_t* entry, const std::string* longName);
    virtual Result LoadFromPath(const std::string& localPath);
    virtual Result Delete();
    virtual Result Rename(const std::string& newName);
    virtual Result Write(VeltoDIOuputControl& out);
    virtual Result Extract(const std::string& folder, bool overwrite, DIExtractCallback callback, void* arg);
    // text: proposed name (1), name (2) or local path (3); node: the node to move (4).
    virtual Result Command(DICommand op, const std::string* text, VeltoDIObject* node, VeltoDIObject** result);
    void ClearChildren() { children.clear(); }

    bool ChildExists(const std::string& childName) const { return FindChild(childName) != nullptr; }
    VeltoDIObject* FindChild(const std::string& childName) const;
    // "\" before each name below the root; the root itself is "\".
    std::string GetNodePath(bool useShortNames) const;
    bool IsDirectory() const { return kind == DINodeKind::Directory; }
    bool IsHidden() const { return (attributes & kDIHidden) != 0; }

    VeltoDIControl* control;
    std::string name;
    std::string sourcePath;
    DINodeKind kind = DINodeKind::Unset;
    std::uint64_t size = 0;
    std::uint64_t startCluster = 0;
    std::uint32_t attributes = 0;
    platform::UtcTime time;
    std::string extension;
    std::string dateText;
    VeltoDIObject* parent;
    std::vector<std::unique_ptr<VeltoDIObject>> children;
    void* treeNode = nullptr;  // the page's tree item; the engine never touches it
    std::string shortName;
    std::shared_ptr<std::uint16_t> digitMask;

protected:
    // Sets `extension` and `dateText` from `name` and `time`.
    void refreshTexts();
};

class VeltoDIControl {
public:
    VeltoDIControl() = default;
    virtual ~VeltoDIControl() = default;
    VeltoDIControl(const VeltoDIControl&) = delete;
    VeltoDIControl& operator=(const VeltoDIControl&) = delete;

    virtual Result NewImage(int formatIndex);
    virtual Result Open(const std::string& fileName);
    virtual Result SaveAs(const std::string& fileName, DISaveCallback callback, void* arg);
    virtual Result Save(DISaveCallback callback, void* arg);
    virtual Result Close() { Reset(); return Result::Success; }
    virtual bool IsOpen() const { return opened; }
    virtual void Reset();
    virtual Result GetSpace(std::uint64_t& used, std::uint64_t& total) const;
    virtual bool IsNew() const { return isNew; }

    bool modified = false;
    std::string label;
    std::string path;
    std::unique_ptr<VeltoDIRawFile> rawFile;
    bool opened = false;
    std::unique_ptr<VeltoDIObject> root;
    volatile bool cancelled = false;  // written by a window thread, read between items
    std::uint32_t clusterSize = 512;
    std::uint32_t clusterMask = 511;
    bool isNew = false;
    std::string tempPath;
    // Problems worked around during extraction (unsafe names replaced), for display.
    std::vector<std::string> diagnostics;
};

// One save run; made on the stack by Save or SaveAs.
class VeltoDIOuputControl {
public:
    VeltoDIOuputControl(VeltoDIControl& control, DISaveCallback callback, void* arg);
    virtual ~VeltoDIOuputControl() = default;

    // 0, or Failed when there is no target.
    virtual Result WriteAt(const void* buffer, std::uint64_t offset, std::size_t count);
    // Opens fileName ("rb+") as the owned target.
    Result OpenTarget(const std::string& fileName);
    void Notify(const VeltoDIObject& item);
    void Progress(std::uint64_t bytes);
    VeltoDIRawFile* Target() const { return target; }
    // False once a write came back short.
    bool AllWritten() const { return m_allWritten; }

    DISaveCallback callback;
    void* callbackArg;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    VeltoDIControl& control;
    VeltoDIRawFile* target;

private:
    std::unique_ptr<VeltoDIRawFile> m_ownedTarget;
    bool m_allWritten = true;
};

}  // namespace orv::diskimage
