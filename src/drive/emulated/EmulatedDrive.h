#pragma once

// An MMC drive of our own, answering SCSI commands as SPC and MMC define
// them. It is strict: reserved bits, short CDBs, bad lengths and opcodes it
// does not know end in CHECK CONDITION with ILLEGAL REQUEST sense, and a
// host buffer that does not match what the command moves fails the exchange.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "drive/emulated/EmulatedDisc.h"

namespace orv::drive::emulated {

inline constexpr std::uint8_t kStatusGood = 0x00, kStatusCheckCondition = 0x02;
inline constexpr std::size_t kSenseSize = 18;

struct MmcOutcome {
    bool delivered = true;  // false: the exchange failed between host and drive
    std::uint8_t status = kStatusGood;
    std::array<std::uint8_t, kSenseSize> sense{};
    std::size_t transferred = 0;
    std::uint8_t senseKey() const { return sense[2] & 0x0F; }
    std::uint8_t asc() const { return sense[12]; }
    std::uint8_t ascq() const { return sense[13]; }
};

// The write parameters mode page (05h) as the host last set it.
struct WriteParameters {
    std::uint8_t writeType = 1;       // 0 packet/incremental, 1 TAO, 2 SAO, 3 raw
    bool testWrite = false;
    bool bufe = false;
    std::uint8_t multiSession = 0;    // 0: no next session; 3: next session allowed
    std::uint8_t trackMode = 4;
    std::uint8_t dataBlockType = 8;   // 0 raw 2352, 8 Mode 1, 10 Mode 2 Form 1, 13 Mode 2 (subheader + 2324)
    std::uint8_t linkSize = 0;
    std::uint16_t audioPause = 150;
};

// One region of a cue sheet sent for session-at-once writing.
struct CueRegion {
    std::uint8_t control = 0, track = 0, index = 0, dataForm = 0;
    std::int32_t start = 0;  // LBA
};

class EmulatedDrive {
public:
    EmulatedDrive(std::string product, EmulatedDisc disc);

    MmcOutcome execute(std::span<const std::uint8_t> cdb, bool dataOut, std::span<std::uint8_t> data);

    EmulatedDisc& disc() { return m_disc; }
    const WriteParameters& writeParameters() const { return m_params; }
    // A drive that vanished fails every exchange (a pulled cable).
    void setVanished(bool v) { m_vanished = v; }
    // Write speeds offered (kB/s), fastest first; at most 56 fit page 2Ah.
    void setWriteSpeeds(std::vector<std::uint16_t> speeds);
    const std::string& product() const { return m_product; }

    // Set by the command handlers.
    struct Context;

private:
    friend struct Handlers;
    bool mediumReady() const { return m_disc.present() && !m_trayOpen; }

    std::string m_product;  // 16 characters of INQUIRY product identification
    EmulatedDisc m_disc;
    WriteParameters m_params;
    std::vector<std::uint16_t> m_writeSpeeds;
    std::uint16_t m_readSpeed = 0xFFFF, m_writeSpeed = 0xFFFF;
    bool m_trayOpen = false;
    bool m_locked = false;
    bool m_vanished = false;
    std::array<std::uint8_t, kSenseSize> m_lastSense{};
    // Session-at-once: the sheet and where the next block must go.
    std::vector<CueRegion> m_cue;
    std::int32_t m_saoNext = 0;
    std::int32_t m_saoLeadOut = 0;
    // Test writes advance this instead of the medium; a simulated
    // track-at-once track is pending until SYNCHRONIZE CACHE ends it.
    std::int32_t m_simulatedNext = -1;
    bool m_simulatedTrack = false;
    bool m_simulatedXa = false;
};

}  // namespace orv::drive::emulated
