#pragma once

// Program-stream bytes written out by hand for the tests: packs, packets
// and the video headers the scan reads.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace orv::vcdtest {

using Bytes = std::vector<std::uint8_t>;

class BitWriter {
public:
    void put(std::uint32_t value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            if (m_used % 8 == 0) m_bytes.push_back(0);
            if ((value >> b) & 1) m_bytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_used % 8));
            ++m_used;
        }
    }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
    int m_used = 0;
};

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes StartCode(std::uint8_t code) { return {0, 0, 1, code}; }

inline Bytes Packet(std::uint8_t id, const Bytes& data) {
    Bytes out = StartCode(id);
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// An MPEG-1 packet's data without time stamps ("0000 1111") before `es`.
inline Bytes Mpeg1Packet(std::uint8_t id, const Bytes& es) { return Packet(id, Join({{0x0F}, es})); }

inline Bytes Mpeg1PackHeader() { return {0, 0, 1, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01}; }

inline Bytes Mpeg2PackHeader(std::uint8_t stuffing = 0) {
    Bytes h = {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x00, 0x03, static_cast<std::uint8_t>(0xF8 | stuffing)};
    h.insert(h.end(), stuffing, 0xFF);
    return h;
}

// A pack of `packets` behind an MPEG-1 header, zero-filled to `padTo` bytes.
inline Bytes Pack(std::initializer_list<Bytes> packets, std::size_t padTo = 0) {
    Bytes out = Mpeg1PackHeader();
    for (const Bytes& p : packets) out.insert(out.end(), p.begin(), p.end());
    if (out.size() < padTo) out.resize(padTo, 0);
    return out;
}

inline Bytes SequenceHeader(std::uint32_t width, std::uint32_t height, std::uint8_t rateCode,
                            std::uint8_t aspectCode = 1, std::uint32_t bitRateValue = 2875) {
    BitWriter w;
    w.put(width, 12);
    w.put(height, 12);
    w.put(aspectCode, 4);
    w.put(rateCode, 4);
    w.put(bitRateValue, 18);
    w.put(1, 1);   // marker
    w.put(20, 10); // VBV buffer size
    w.put(1, 1);   // constrained parameters
    w.put(0, 2);   // no matrices
    return Join({StartCode(0xB3), w.bytes()});
}

inline Bytes Gop(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds, std::uint32_t pictures) {
    BitWriter w;
    w.put(0, 1);
    w.put(hours, 5);
    w.put(minutes, 6);
    w.put(1, 1);
    w.put(seconds, 6);
    w.put(pictures, 6);
    w.put(1, 1);  // closed GOP
    w.put(0, 6);
    return Join({StartCode(0xB8), w.bytes()});
}

// type 1 I, 2 P, 3 B.
inline Bytes Picture(std::uint32_t temporal, std::uint32_t type) {
    BitWriter w;
    w.put(temporal, 10);
    w.put(type, 3);
    w.put(0xFFFF, 16);
    w.put(0, 3);
    return Join({StartCode(0x00), w.bytes()});
}

}  // namespace orv::vcdtest
