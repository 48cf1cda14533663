#pragma once

#include <cstdint>
#include <functional>

#include "containers/VeltoFile.h"

namespace orv::containers {

// Where one "CD001" descriptor signature (version 1) was found in a host file.
struct SignatureHit {
    std::uint64_t hostOffset;  // of the type byte
    std::uint8_t type;
};

// Scans a host file from offset 0 for volume descriptor signatures: bytes
// p+1..p+5 "CD001" and p+6 == 1. Reads `firstChunk` bytes, then chunks of
// firstChunk - 6 new bytes behind the last 6 of the previous one, so a
// signature across two chunks is found. `onHit` returns true to stop. The
// scan also stops at the end of the file or, after a chunk, once the host
// position has reached `limit` (0: no limit). Returns true when onHit stopped it.
bool ScanDescriptorSignatures(platform::HostFile& host, std::size_t firstChunk, std::uint64_t limit,
                              const std::function<bool(const SignatureHit&)>& onHit);

// Whether the host file holds a primary descriptor's signature (01 "CD001"
// 01) at the offset. Where an image keeps its volume in the usual place,
// that decides before any scan: boot code in the system area may hold the
// same bytes.
bool HasPrimarySignatureAt(platform::HostFile& host, std::uint64_t offset);
// Whether a plain image of 2048-byte sectors starts a UDF volume
// recognition sequence (BEA01, then NSR02 or NSR03) at sector 16: a disc
// whose files live in UDF alone.
bool HasUdfRecognitionSequence(platform::HostFile& host);

// A container that maps logical sector N >= 16 to host offset
// origin + (N - 16) * stride (+ offset in the sector). Logical bytes below
// 32,768 read as zeros and writes there are discarded, except for a plain
// 2048-byte image with origin 32,768, which passes everything straight through.
class MappedFile : public VeltoFile {
public:
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    int Seek(std::int64_t offset, int origin) override;
    std::uint64_t Tell() override { return m_logicalPos; }
    bool Close() override;
    std::size_t WriteFromHost(platform::HostFile& source, std::uint64_t sourceOffset, std::uint64_t logical,
                              std::size_t count) override;
    std::size_t CopyToHost(std::uint64_t logical, platform::HostFile& target, std::uint64_t targetOffset,
                           std::size_t count) override;

    std::uint32_t DataOrigin() const override { return m_dataOrigin; }
    bool ReadRawSector(std::uint32_t sector, std::uint8_t* out) override;
    std::uint32_t SectorStride() const override { return m_stride; }

protected:
    explicit MappedFile(std::uint32_t origin, std::uint32_t stride)
        : m_dataOrigin(origin), m_stride(stride) {}

    bool isPlain() const { return m_isoLayout && m_dataOrigin == kSystemAreaSize; }
    std::uint64_t hostOffsetOf(std::uint64_t logical) const;
    // Logical end measured from the current host length.
    virtual std::uint64_t logicalSize() const;
    // Sets size from the logical end and rewinds; closes and fails when the
    // host length cannot be measured.
    bool finishOpen();
    // Pads the host file with zeros to a whole number of strides.
    bool padToStride();
    virtual void onWrite() {}

    std::uint32_t m_dataOrigin;
    std::uint32_t m_sectorSize = 2048;
    std::uint32_t m_stride;
    std::uint64_t m_logicalPos = 0;
    // A 2048-byte image whose logical size is its host length less the
    // header (VeltoISOFile); raw strides count whole sectors only.
    bool m_isoLayout = false;
};

}  // namespace orv::containers
