#pragma once

// Big-endian fields of CDBs and drive replies, always bounds-checked: a
// field outside the span reads as 0 and has() tells whether it is there.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::drive {

class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= m_bytes.size() && count <= m_bytes.size() - offset;
    }
    std::uint8_t u8(std::size_t o) const { return has(o, 1) ? m_bytes[o] : 0; }
    std::uint16_t be16(std::size_t o) const {
        return has(o, 2) ? static_cast<std::uint16_t>(m_bytes[o] << 8 | m_bytes[o + 1]) : 0;
    }
    std::uint32_t be24(std::size_t o) const {
        return has(o, 3) ? std::uint32_t{m_bytes[o]} << 16 | std::uint32_t{m_bytes[o + 1]} << 8 | m_bytes[o + 2] : 0;
    }
    std::uint32_t be32(std::size_t o) const {
        return has(o, 4) ? std::uint32_t{m_bytes[o]} << 24 | std::uint32_t{m_bytes[o + 1]} << 16 |
                               std::uint32_t{m_bytes[o + 2]} << 8 | m_bytes[o + 3]
                         : 0;
    }
    std::size_t size() const { return m_bytes.size(); }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }

private:
    std::span<const std::uint8_t> m_bytes;
};

inline void putBe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void putBe24(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
}
inline void putBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace orv::drive
