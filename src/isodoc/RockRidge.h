#pragma once

// System Use Sharing Protocol and Rock Ridge entries of directory records:
// detection on the root, names from "NM" entries (with continuation
// areas), and the record copy the writer keeps.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orv::iso {

// Start of the System Use area of a directory record: after the
// identifier, padded to an even offset, and after the `skip` bytes the
// root's "SP" entry announces (LEN_SKP: an XA field comes first there).
std::size_t SystemUseOffset(std::span<const std::uint8_t> record, std::size_t skip = 0);

// Reads one sector of the image; false when it cannot be read.
using SectorReader = std::function<bool(std::uint32_t lba, std::uint8_t* sector)>;

// A continuation area named by a "CE" entry.
struct ContinuationArea {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// The root "." record of a Rock Ridge volume starts its System Use area with
// "SP" (check bytes BE EF) followed by "RR"; volumes that record RRIP 1.12
// have no "RR" entry and announce the extension with an "ER" entry instead,
// possibly in a continuation area. Writers that put an XA field first
// place "SP" after it, at the offset its skip length names. `skip`
// receives that skip length, which holds for every other record.
bool HasRockRidgeMarker(std::span<const std::uint8_t> dotRecord, const SectorReader& read, int maxAreas,
                        std::size_t* skip = nullptr);

// Limits on the System Use data of one record in a hostile image: a chain
// of continuation areas ends at an area it has already read (by block and
// offset), and the entries read for one record, its continuation areas
// included, stay within kMaxSystemUseBytes: room for a whole name, a link
// target of PATH_MAX bytes and every attribute. The writer copies no more.
inline constexpr std::size_t kMaxSystemUseBytes = 8192;

// Calls `visit` for every System Use entry of a record (after `skip`
// bytes) and of the continuation areas its "CE" entries chain to, at most
// `maxAreas` of them; `visit` returns false to stop. The blocks of the
// areas read are appended to `blocks` when given. True when the chain was
// cut by a limit (area count, an area met again, total length).
bool ForEachSystemUseEntry(std::span<const std::uint8_t> record, const SectorReader& read, int maxAreas,
                           const std::function<bool(std::span<const std::uint8_t>)>& visit, std::size_t skip = 0,
                           std::vector<std::uint32_t>* blocks = nullptr);

struct RockRidgeName {
    bool found = false;
    std::string name;
    std::vector<std::uint32_t> continuationBlocks;  // every CE block met, in order
    bool truncatedChain = false;                    // the CE chain hit the limit
};

// Walks the System Use entries of a record and its continuation areas.
// Names are read whole up to kMaxRockRidgeName bytes.
inline constexpr std::size_t kMaxRockRidgeName = 255;
RockRidgeName ReadRockRidgeName(std::span<const std::uint8_t> record, const SectorReader& read, int maxAreas,
                                std::size_t skip = 0);

// The POSIX attributes a record's Rock Ridge entries carry: "PX" (file
// type and permission bits), "PN" (device number) and "SL" (link target,
// its components joined with "/"), following continuation areas.
struct RockRidgeAttributes {
    bool hasMode = false;
    std::uint32_t mode = 0;
    bool hasDevice = false;
    std::uint64_t device = 0;
    bool hasLink = false;
    std::string linkTarget;
};
RockRidgeAttributes ReadRockRidgeAttributes(std::span<const std::uint8_t> record, const SectorReader& read,
                                            int maxAreas, std::size_t skip = 0);

// Directory relocation of deep trees: a "CL" entry marks a placeholder
// file that stands for a directory moved elsewhere; "RE" marks the moved
// directory in its new place.
struct Relocation {
    bool childLink = false;
    std::uint32_t childLocation = 0;
    bool relocated = false;
};
// The entries may lie in continuation areas, read within the same limits.
Relocation ReadRelocation(std::span<const std::uint8_t> record, const SectorReader& read, int maxAreas,
                          std::size_t skip = 0);

// A copy of the record with every "NM" entry taken out of its System Use
// area (the record length adjusted); the writer regenerates names. The
// `skip` bytes before the entries are left out too, so the copy's entries
// start right after the identifier whatever the image had there.
std::vector<std::uint8_t> StripNameEntries(std::span<const std::uint8_t> record, std::size_t skip = 0);

}  // namespace orv::iso
