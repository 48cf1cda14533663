#pragma once

// Helpers the tests of track images (cue sheets, Nero, Alcohol, CloneCD,
// cdrdao) share: volumes made by genisoimage, their sectors laid out raw or
// as a container stores them, and reading an opened image back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Fixtures.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoCUEFile.h"
#include "isodoc/VeltoISOControl.h"

namespace orv::test {

inline constexpr std::size_t kRaw = 2352;

inline void WriteText(const std::string& path, const std::string& text) {
    WriteFile(path, Bytes(text.begin(), text.end()));
}

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

inline Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// Sector `index` of raw sectors.
inline Bytes SectorOf(const Bytes& raw, std::size_t index) { return Slice(raw, index * kRaw, kRaw); }

// --- Volumes ---------------------------------------------------------------

// A file of the folder a volume is made from: `randomBytes` from
// /dev/urandom, or else the line `text`.
struct IsoSourceFile {
    std::string path;  // inside the folder, "sub/data.bin"
    std::size_t randomBytes = 0;
    std::string text;
};

// The files written into `folder`, then made by genisoimage into the volume
// at `iso`; `options` adds to its command line (a later session).
inline Bytes MakeIso(const std::string& folder, const std::string& iso, const std::vector<IsoSourceFile>& files,
                     const std::string& options = "") {
    std::string command = "(set -e; mkdir -p " + ShellQuote(folder);
    for (const IsoSourceFile& f : files) {
        const std::string path = folder + "/" + f.path;
        command += "; mkdir -p \"$(dirname " + ShellQuote(path) + ")\"";
        command += f.randomBytes ? "; head -c " + std::to_string(f.randomBytes) + " /dev/urandom > " + ShellQuote(path)
                                 : "; echo " + ShellQuote(f.text) + " > " + ShellQuote(path);
    }
    command += "; genisoimage -quiet -R " + options + " -o " + ShellQuote(iso) + " " + ShellQuote(folder) + ") 2>&1";
    // Quiet when it works; what the tools said when it does not.
    std::string said;
    EXPECT_EQ(RunCommand(command, &said), 0) << command << "\n" << said;
    return ReadFile(iso);
}

// A volume of one file of random bytes, <name>-src/sub/<name>.bin, made at <name>.iso.
inline Bytes MakeOneFileIso(const TempDir& dir, const std::string& name, const std::string& options = "") {
    return MakeIso(dir.file(name + "-src"), dir.file(name + ".iso"), {{"sub/" + name + ".bin", 150000, ""}}, options);
}

inline std::uint32_t SectorsOf(const Bytes& iso) { return static_cast<std::uint32_t>(iso.size() / 2048); }

// Two volumes made by MakeOneFileIso: "one", then "two" as a later session
// of it, at the sector after the lead-out and lead-in that follow "one".
struct TwoSessionIsos {
    Bytes first, second;
    std::uint32_t n1 = 0, start2 = 0, n2 = 0;  // sectors of the first, where the second starts, its sectors
};
inline TwoSessionIsos MakeTwoSessionIsos(const TempDir& dir) {
    TwoSessionIsos v;
    v.first = MakeOneFileIso(dir, "one");
    v.n1 = SectorsOf(v.first);
    v.start2 = v.n1 + 11400;
    v.second =
        MakeOneFileIso(dir, "two", "-C 0," + std::to_string(v.start2) + " -M " + ShellQuote(dir.file("one.iso")));
    v.n2 = SectorsOf(v.second);
    return v;
}

// --- Sectors ---------------------------------------------------------------

// The volume as finished raw sectors of one mode, the first at disc sector `first`.
inline Bytes RawSectors(const Bytes& iso, containers::SectorMode mode, std::uint32_t first = 0) {
    const std::size_t n = iso.size() / 2048, offset = mode == containers::SectorMode::Mode1 ? 16 : 24;
    Bytes raw(n * kRaw, 0);
    for (std::size_t s = 0; s < n; ++s) std::memcpy(&raw[s * kRaw + offset], &iso[s * 2048], 2048);
    containers::EncodeSectors(raw.data(), n, first, mode);
    return raw;
}

// Audio sectors whose samples name their sector; `salt` tells apart
// several made of the same length.
inline Bytes AudioSectors(std::size_t sectors, std::uint8_t salt = 0) {
    Bytes audio(sectors * kRaw);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<std::uint8_t>(
            PatternByte(static_cast<std::uint32_t>(i / kRaw), static_cast<std::uint32_t>(i % kRaw)) ^ salt);
    return audio;
}

// Raw sectors as a container stores them: of each, `keep` bytes from
// `skip` on, followed by `extra` bytes of `fill` standing for the subchannel.
inline Bytes StoredSectors(const Bytes& raw, std::size_t skip, std::size_t keep, std::size_t extra = 0,
                           std::uint8_t fill = 0xA5) {
    Bytes out;
    for (std::size_t at = 0; at + kRaw <= raw.size(); at += kRaw) {
        out.insert(out.end(), raw.begin() + at + skip, raw.begin() + at + skip + keep);
        out.insert(out.end(), extra, fill);
    }
    return out;
}

// --- Reading back ----------------------------------------------------------

// The container the factory picks for `path`, opened; null when it is no
// T. `className`, when given, is the class the factory must pick.
template <class T = containers::VeltoCUEFile>
std::unique_ptr<T> OpenImage(const std::string& path, const char* className = nullptr,
                             containers::SessionCallback callback = nullptr, void* context = nullptr) {
    std::unique_ptr<containers::VeltoFile> file = containers::CreateImageFile(path, false);
    if (className) {
        EXPECT_STREQ(file->ClassName(), className);
    }
    if (!dynamic_cast<T*>(file.get())) return nullptr;
    std::unique_ptr<T> image(static_cast<T*>(file.release()));
    image->sessionCallback = callback;
    image->sessionContext = context;
    if (!image->Open(path, "rb")) ADD_FAILURE() << path << ": " << image->LayoutError();
    return image;
}

// `n` bytes of the logical image from byte `at`; fewer where it ends.
inline Bytes ReadLogical(containers::VeltoFile& f, std::uint64_t at, std::size_t n) {
    Bytes out(n);
    EXPECT_EQ(f.Seek(static_cast<std::int64_t>(at), 0), 0) << at;
    out.resize(f.Read(out.data(), static_cast<std::uint32_t>(n)));
    return out;
}

inline Bytes RawAt(containers::VeltoCUEFile& f, std::uint32_t sector) {
    Bytes out(kRaw);
    EXPECT_TRUE(f.ReadRawSector(sector, out.data())) << "sector " << sector;
    return out;
}

// The file sub/`name` of the volume the image opens on reads back as `data`.
inline void ExpectFile(const std::string& image, const std::string& name, const Bytes& data) {
    isodoc::VeltoISOControl doc;
    ASSERT_EQ(doc.Open(image, false), 0u) << image;
    auto* sub = dynamic_cast<isodoc::VeltoISONodeTree*>(doc.root->FindChild("sub"));
    ASSERT_NE(sub, nullptr);
    auto* file = dynamic_cast<isodoc::VeltoISONodeFile*>(sub->FindChild(name));
    ASSERT_NE(file, nullptr) << name;
    Bytes got(file->size);
    ASSERT_EQ(file->ReadData(got.data(), 0, static_cast<std::uint32_t>(got.size())), 0u);
    EXPECT_EQ(got, data);
}

// The description at `path` is refused, and `reason` is part of why.
inline void ExpectRefused(containers::VeltoCUEFile& f, const std::string& path, const std::string& reason) {
    EXPECT_FALSE(f.Open(path, "rb"));
    EXPECT_FALSE(f.IsOpen());
    EXPECT_NE(f.LayoutError().find(reason), std::string::npos) << f.LayoutError();
}

// The undamaged `description` in `dir` has its layout taken, though it holds
// no volume to open; without its `dataFile` it is refused naming that file.
template <class T>
void ExpectMissingDataFileNamed(const TempDir& dir, const std::string& description, const std::string& dataFile) {
    T f;
    f.Open(dir.file(description), "rb");
    EXPECT_EQ(f.LayoutError(), "");
    std::remove(dir.file(dataFile).c_str());
    EXPECT_FALSE(f.Open(dir.file(description), "rb"));
    EXPECT_EQ(f.LayoutError(), "the data file \"" + dataFile + "\" is missing");
}

}  // namespace orv::test
