#pragma once

// Composes small ISO 9660 images byte by byte, so that tests can make the
// damaged and unusual layouts that no tool writes.

#include <cstdint>
#include <string>
#include <vector>

#include "common/Fixtures.h"

namespace orv::test {

struct RecordSpec {
    std::string id;                 // file identifier bytes as stored
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
    std::uint8_t flags = 0;         // 2 = directory, 1 = hidden
    std::vector<std::uint8_t> systemUse;
    std::uint8_t date[7] = {126, 1, 16, 12, 34, 56, 0};  // 2026-01-16 12:34:56
};

std::vector<std::uint8_t> MakeRecord(const RecordSpec& r);

class IsoBuilder {
public:
    explicit IsoBuilder(std::uint32_t sectors) : m_image(std::size_t(sectors) * 2048, 0) {}

    // Descriptor of `type` at `sector` with the given root record.
    void Descriptor(std::uint32_t sector, std::uint8_t type, const RecordSpec& root,
                    const std::string& volumeId = "TESTVOL", bool joliet = false);
    void Terminator(std::uint32_t sector);
    // Lays records one after another from the start of `sector` (records
    // never cross a sector end; the layout moves to the next sector).
    void Directory(std::uint32_t sector, const std::vector<RecordSpec>& records);
    // Raw bytes anywhere.
    void Put(std::size_t offset, const std::vector<std::uint8_t>& bytes);
    Bytes& image() { return m_image; }

private:
    Bytes m_image;
};

// The System Use bytes of a Rock Ridge entry.
std::vector<std::uint8_t> SuspEntry(const char sig[2], const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> NmEntry(const std::string& name, std::uint8_t flags = 0);
std::vector<std::uint8_t> CeEntry(std::uint32_t block, std::uint32_t offset, std::uint32_t length);
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts);

// UCS-2 big-endian bytes of an ASCII text.
std::string Ucs2(const std::string& ascii);

}  // namespace orv::test
