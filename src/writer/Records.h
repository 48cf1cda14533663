#pragma once

// The byte structures a save writes: directory records, their CD-XA and
// Rock Ridge data, path tables and volume descriptors.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "isodoc/VeltoISOControl.h"

namespace orv::writer {

using Bytes = std::vector<std::uint8_t>;

void PutBoth16(std::uint8_t* p, std::uint16_t v);
void PutBoth32(std::uint8_t* p, std::uint32_t v);
void PutLe32(std::uint8_t* p, std::uint32_t v);
void PutBe32(std::uint8_t* p, std::uint32_t v);

// One directory record. `systemUse` follows the identifier (after its pad
// byte) and holds the XA entry and the Rock Ridge data.
struct RecordFields {
    std::uint8_t extAttrLength = 0;
    std::uint32_t extent = 0;
    std::uint32_t dataLength = 0;
    std::array<std::uint8_t, 6> date {};
    std::uint8_t flags = 0;
    std::string identifier;  // bytes as stored
    Bytes systemUse;
};
Bytes BuildRecord(const RecordFields& f);
// Length of a record before it is built.
std::size_t RecordLength(std::size_t identifierLength, std::size_t systemUseLength);

// The 14-byte CD-XA system-use entry.
Bytes XaEntry(bool directory, std::uint8_t xaKind, std::uint8_t fileNumber);

// Rock Ridge entries.
Bytes SpEntry();
Bytes RrEntry(std::uint8_t flags);
Bytes NmEntry(const std::string& name);
// `mode`: POSIX type and permission bits; 0 gives r-xr-xr-x of the node's kind.
Bytes PxEntry(bool directory, std::uint32_t mode = 0);
// The extension reference of the Rock Ridge version the entries follow (RRIP 1.10).
Bytes ErEntry();
Bytes TfEntry(const std::array<std::uint8_t, 6>& date);
// Folder relocation: CL in the record left where a folder belongs, PL in
// the moved folder's ".." record (both name the other place), RE in the
// moved folder's record.
Bytes ClEntry(std::uint32_t location);
Bytes PlEntry(std::uint32_t location);
Bytes ReEntry();
Bytes CeEntry(std::uint32_t block, std::uint32_t offset, std::uint32_t length);

// RR flag bits of the entries a record holds.
std::uint8_t RrFlagFor(const char sig[2]);

// ECMA-119 ordering of file identifiers: the name part, then the
// extension, each compared as if padded with blanks.
bool IsoIdentifierLess(const std::string& a, const std::string& b);

// A path-table record before numbering.
struct PathRecord {
    std::string identifier;  // bytes; the root is one 00h byte
    std::uint32_t extent = 0;
    std::uint32_t parentIndex = 0;  // index in the level above (root: 0)
};
// L (little-endian) or M (big-endian) table from the records of each depth.
Bytes SerializePathTable(const std::vector<std::vector<PathRecord>>& levels, bool bigEndian);

// Volume descriptors.
struct DescriptorFields {
    std::uint8_t type = 1;
    bool joliet = false;
    std::string volumeId;  // bytes as stored (UCS-2 for Joliet), at most 32
    const isodoc::VolumeTexts* texts = nullptr;
    std::uint32_t volumeSpaceSize = 0;
    std::uint32_t pathTableSize = 0;
    std::uint32_t lPathTable = 0;
    std::uint32_t mPathTable = 0;
    Bytes rootRecord;  // 34 bytes
};
Bytes BuildVolumeDescriptor(const DescriptorFields& f);
Bytes BuildTerminator();
// Makes the descriptor's checksum (the volume serial number readers
// compute) equal to `value` by setting its last four bytes.
void AdjustSerialNumber(Bytes& descriptor, std::uint32_t value);

}  // namespace orv::writer
