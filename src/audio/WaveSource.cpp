// Our RIFF/WAVE reader and the source over its data chunk.

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "audio/PcmSource.h"
#include "audio/SourceKinds.h"
#include "platform/HostFile.h"

namespace orv::audio {
namespace {

// Little-endian field readers for the RIFF header and the format chunk.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

constexpr std::size_t kFmtMinimum = 16;
constexpr std::uint16_t kTagPcm = 1, kTagExtensible = 0xFFFE;

// Checks the format chunk; false with a reason for what our reader cannot use.
bool readFormat(const std::uint8_t* f, std::size_t size, WavInfo& info, std::string& reason) {
    // The fields sit at offsets 0, 2, 4, 8, 12 and 14 of the format chunk.
    info.formatTag = le16(f);
    info.channels = le16(f + 2);
    info.rate = le32(f + 4);
    info.byteRate = le32(f + 8);
    info.blockAlign = le16(f + 12);
    info.bits = le16(f + 14);
    info.pcm = info.formatTag == kTagPcm;
    // The extensible header names its sample format by a GUID whose first two bytes are the old tag.
    if (info.formatTag == kTagExtensible && size >= 40) info.pcm = le16(f + 24) == kTagPcm;
    // Each rejection uses the comma operator to set `reason` and return false in one statement.
    if (!info.pcm) return reason = "not integer PCM (format " + std::to_string(info.formatTag) + ")", false;
    if (info.channels == 0 || info.channels > kMaxSourceChannels)
        return reason = std::to_string(info.channels) + " channels", false;
    if (info.rate < kMinSourceRate || info.rate > kMaxSourceRate)
        return reason = "a sample rate of " + std::to_string(info.rate) + " Hz", false;
    if (info.bits != 8 && info.bits != 16 && info.bits != 24 && info.bits != 32)
        return reason = std::to_string(info.bits) + "-bit samples", false;
    // The block alignment must be exactly one frame: 2 channels of 24 bits need 2 × 24 / 8 = 6.
    if (info.blockAlign != info.channels * info.bits / 8)
        return reason = "a block alignment that does not fit its samples", false;
    return true;
}

}  // namespace

const char* const kNotRiffWave = "not a RIFF WAVE file";

// Clears `info`, then requires "RIFF" at byte 0 and "WAVE" at byte 8 before walking the chunks
// that follow byte 12.
WaveProbe ProbeWave(const std::string& path, WavInfo& info, std::string& reason) {
    info = WavInfo{};
    auto file = platform::OpenHostImageFile(path, "rb");
    if (!file) return reason = "cannot open the file", WaveProbe::CannotOpen;
    const std::uint64_t length = file->length();
    std::uint8_t head[12];
    if (file->readAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return reason = kNotRiffWave, WaveProbe::NotWave;
    bool haveFormat = false, formatOk = false;
    std::string formatReason;
    std::uint64_t at = 12;
    // The walk stops after kMaxWavChunks chunks, or when a full 8-byte chunk header no longer fits
    // in the file.
    for (std::uint32_t n = 0; n < kMaxWavChunks && at + 8 <= length; ++n) {
        std::uint8_t h[8];
        if (file->readAt(at, h, 8) != 8) break;
        const std::uint32_t size = le32(h + 4);
        const std::uint64_t body = at + 8;
        // Only the first "fmt " chunk is used, and its id must match exactly. Later ones are
        // skipped like any other chunk, while "data" is matched without regard to case.
        if (std::memcmp(h, "fmt ", 4) == 0 && !haveFormat) {
            if (size < kFmtMinimum) return reason = "a format chunk of " + std::to_string(size) + " bytes", WaveProbe::NotWave;
            std::uint8_t f[40] = {};
            // At most 40 bytes are read, and the rest of `f` stays zero, so readFormat sees the
            // count actually read.
            const std::size_t want = std::min<std::size_t>(size, sizeof f);
            if (file->readAt(body, f, want) != want) return reason = "the format chunk is cut short", WaveProbe::NotWave;
            haveFormat = true;
            formatOk = readFormat(f, want, info, formatReason);
        } else if (strncasecmp(reinterpret_cast<const char*>(h), "data", 4) == 0) {
            if (!haveFormat) return reason = "a data chunk before the format chunk", WaveProbe::NotWave;
            // A format that was read but is unusable is only reported as Unsupported once the data
            // chunk is reached.
            if (!formatOk) return reason = formatReason, WaveProbe::Unsupported;
            info.dataOffset = body;
            info.declaredLength = size;
            std::uint64_t held = length > body ? length - body : 0;
            // Recorders that were stopped early leave 0 or 0xFFFFFFFF here.
            std::uint64_t usable = std::min<std::uint64_t>(size, held);
            // Declared sizes of 0 or 0xFFFFFFFF take every byte after the header. For example, a
            // declared 1,000,000 bytes with 600,000 held uses 600,000 and records a warning. A
            // declared 0xFFFFFFFF never warns.
            if (size == 0 || size == 0xFFFFFFFFu) usable = held;
            if (usable < size && size != 0xFFFFFFFFu)
                info.warning = "the data chunk claims " + std::to_string(size) + " bytes but the file holds " +
                               std::to_string(held) + "; the bytes present are used";
            // The length is trimmed to whole frames: 600,003 bytes with a block alignment of 4
            // become 600,000.
            info.dataLength = usable / info.blockAlign * info.blockAlign;
            return WaveProbe::Ok;
        }
        // Chunks are padded to an even size.
        at = body + size + (size & 1u);
    }
    // The walk ran out of chunks or file before any data chunk was found.
    reason = haveFormat ? "no data chunk" : "no format chunk";
    return WaveProbe::NotWave;
}

namespace {

// A PcmSource over the data chunk that ProbeWave located, reading frames by absolute file offset
// from m_next.
class WaveSource final : public PcmSource {
public:
    WaveSource(std::unique_ptr<platform::HostFile> file, const WavInfo& info) : m_file(std::move(file)), m_info(info) {
        m_rate = info.rate;
        m_channels = info.channels;
        m_frames = info.dataLength / info.blockAlign;
        m_warning = info.warning;
    }
    SourceKind kind() const override { return SourceKind::Wave; }

    std::size_t read(std::int16_t* out, std::size_t count) override {
        // The request is capped to the frames left, so a call at the end returns 0.
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_frames - m_next));
        if (count == 0) return 0;
        const std::size_t bytes = count * m_info.blockAlign;
        const std::uint64_t at = m_info.dataOffset + m_next * m_info.blockAlign;
        std::size_t got;
        if (m_info.bits == 16) {
            got = m_file->readAt(at, out, bytes);
        } else {
            m_raw.resize(bytes);
            got = m_file->readAt(at, m_raw.data(), bytes);
            // The conversion runs only over the samples actually read, each of bits / 8 bytes.
            convert(out, got / (m_info.bits / 8));
        }
        // A trailing partial frame is dropped, and the position advances by whole frames only.
        const std::size_t frames = got / m_info.blockAlign;
        if (frames < count) m_error = "the file ended early (it changed after it was added)";
        m_next += frames;
        return frames;
    }
    bool seek(std::uint64_t frame) override {
        // Seeking to exactly m_frames is allowed and leaves nothing to read.
        if (frame > m_frames) return false;
        m_next = frame;
        return true;
    }

private:
    // 8-bit samples are unsigned; wider ones are rounded to 16 bits.
    void convert(std::int16_t* out, std::size_t samples) {
        const std::uint8_t* p = m_raw.data();
        for (std::size_t i = 0; i < samples; ++i) {
            std::int32_t v;
            switch (m_info.bits) {
            // Example: byte 0 gives -32,768 and byte 255 gives 127 × 256 = 32,512.
            case 8: v = (p[i] - 128) * 256; break;
            case 24: {
                const std::uint8_t* b = p + 3 * i;
                const std::uint32_t u = std::uint32_t{b[0]} << 8 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 24;
                // The three bytes fill the top of a 32-bit word so the shift sign-extends them.
                // Adding 128 before the final shift rounds to the nearest value: 0x7FFFFF becomes
                // 32,768, which is then clamped to 32,767.
                v = ((static_cast<std::int32_t>(u) >> 8) + 128) >> 8;
                break;
            }
            default: {
                const std::int64_t s = static_cast<std::int32_t>(le32(p + 4 * i));
                // Adding 32,768 rounds to the nearest 16-bit value: 0x7FFFFFFF gives 32,768, which
                // is clamped.
                v = static_cast<std::int32_t>((s + 32768) >> 16);
                break;
            }
            }
            out[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
        }
    }

    std::unique_ptr<platform::HostFile> m_file;
    WavInfo m_info;
    // The next frame read will return, counted from the start of the data chunk.
    std::uint64_t m_next = 0;
    // Scratch space for samples that need converting, kept between reads to reuse its allocation.
    std::vector<std::uint8_t> m_raw;
};

}  // namespace

// `info` must come from a ProbeWave of the same path. The file is opened again and its layout is
// not checked a second time.
std::unique_ptr<PcmSource> OpenWaveSource(const std::string& path, const WavInfo& info, std::string& reason) {
    auto file = platform::OpenHostImageFile(path, "rb");
    if (!file) return reason = "cannot open the file", nullptr;
    return std::make_unique<WaveSource>(std::move(file), info);
}

}  // namespace orv::audio
