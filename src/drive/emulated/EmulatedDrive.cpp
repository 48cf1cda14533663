/*
 * Runs each SCSI command packet the host sends through execute. The opcode is looked up in a
 * table, the CDB length and reserved bits are checked against that entry's masks, a ready medium
 * is required where the entry asks for one, and then the entry's handler runs. Handlers write
 * status and sense into a per-call Context and move data through sendReply, hostCanTake or
 * takeParameters; any error goes through checkCondition. The drive keeps tray, lock, speeds, write
 * parameters and the last sense between calls, and REQUEST SENSE reads and then clears that saved
 * sense.
 */
#include "drive/emulated/EmulatedDrive.h"

#include <algorithm>
#include <cstring>

#include "drive/emulated/EmulatedInternal.h"

namespace orv::drive::emulated {

namespace {

using Handler = void (*)(EmulatedDrive&, Context&);

// One command the drive knows: its CDB length, the bits each CDB byte from
// 1 to length-2 may carry (everything else is reserved), the bits the
// control byte may carry, and whether it needs a medium.
struct CommandInfo {
    std::uint8_t opcode;
    std::uint8_t length;
    // allowed[i - 1] masks CDB byte i, for i from 1 to length-2, so a 6-byte command uses the
    // first four entries and a 12-byte command uses all ten.
    std::array<std::uint8_t, 10> allowed;
    // Masks the last CDB byte. Only READ TOC permits bits here (C0h), because readToc also reads
    // its format from bits 6-7 of byte 9.
    std::uint8_t controlAllowed;
    bool needsMedium;
    Handler handler;
};

// Marks a byte in which every bit may be set.
constexpr std::uint8_t F = 0xFF;

// Searched linearly by opcode. For example, INQUIRY (12h) allows only bit 0 of byte 1, so a CDB
// with 12h, 02h in the first two bytes fails in cdbWellFormed with the field pointer at byte 1.
const CommandInfo kCommands[] = {
    {0x00, 6, {0, 0, 0, 0}, 0, false, Handlers::testUnitReady},
    {0x01, 6, {0, 0, 0, 0}, 0, true, [](EmulatedDrive&, Context&) {}},  // REZERO UNIT (SCSI-2): nothing to do
    {0x03, 6, {0, 0, 0, F}, 0, false, Handlers::requestSense},
    {0x04, 6, {0x1F, 0, 0, 0}, 0, true, Handlers::formatUnit},
    {0x12, 6, {0x01, F, F, F}, 0, false, Handlers::inquiry},
    {0x1B, 6, {0x01, 0, 0x03, 0xF3}, 0, false, Handlers::startStopUnit},
    {0x1E, 6, {0, 0, 0, 0x03}, 0, false, Handlers::preventAllow},
    {0x23, 10, {0, 0, 0, 0, 0, 0, F, F}, 0, true, Handlers::readFormatCapacities},
    {0x25, 10, {0, 0, 0, 0, 0, 0, 0, 0}, 0, true, Handlers::readCapacity},
    {0x28, 10, {0x1A, F, F, F, F, 0x1F, F, F}, 0, true, Handlers::read10},
    {0x2A, 10, {0x18, F, F, F, F, 0x1F, F, F}, 0, true, Handlers::write10},
    {0x35, 10, {0x02, F, F, F, F, 0x1F, F, F}, 0, true, Handlers::synchronizeCache},
    {0x43, 10, {0x02, 0x0F, 0, 0, 0, F, F, F}, 0xC0, true, Handlers::readToc},
    {0x44, 10, {0x02, F, F, F, F, 0, F, F}, 0, true, Handlers::readHeader},
    {0x46, 10, {0x03, F, F, 0, 0, 0, F, F}, 0, false, Handlers::getConfiguration},
    {0x51, 10, {0x07, 0, 0, 0, 0, 0, F, F}, 0, true, Handlers::readDiscInformation},
    {0x52, 10, {0x07, F, F, F, F, 0, F, F}, 0, true, Handlers::readTrackInformation},
    {0x55, 10, {0x11, 0, 0, 0, 0, 0, F, F}, 0, false, Handlers::modeSelect10},
    {0x5A, 10, {0x18, F, F, 0, 0, 0, F, F}, 0, false, Handlers::modeSense10},
    {0x5B, 10, {0x01, 0x07, 0, F, F, 0, 0, 0}, 0, true, Handlers::closeTrackSession},
    {0x5D, 10, {0, 0, 0, 0, 0, F, F, F}, 0, true, Handlers::sendCueSheet},
    {0xA1, 12, {0x17, F, F, F, F, 0, 0, 0, 0, 0}, 0, true, Handlers::blank},
    {0xAC, 12, {0x1F, F, F, F, F, 0, 0, F, F, F}, 0, true, Handlers::getPerformance},
    {0xB6, 12, {0, 0, 0, 0, 0, 0, 0, F, F, F}, 0, false, Handlers::setStreaming},
    {0xBB, 12, {0x03, F, F, F, F, 0, 0, 0, 0, 0}, 0, false, Handlers::setCdSpeed},
    {0xBE, 12, {0x1E, F, F, F, F, F, F, F, 0xFE, 0x07}, 0, true, Handlers::readCd},
};

// Returns null for an opcode that is not in the table; execute turns that into an invalid-opcode
// CHECK CONDITION with the field pointer at byte 0.
const CommandInfo* findCommand(std::uint8_t opcode) {
    for (const auto& c : kCommands)
        if (c.opcode == opcode) return &c;
    return nullptr;
}

// CDB length and reserved bits. Packets longer than the command (ATAPI
// sends 12 bytes for every command) are fine when the padding is zero.
bool cdbWellFormed(const CommandInfo& info, Context& c) {
    // For a short CDB the field pointer is cdb.size(), which is the index of the first missing
    // byte.
    if (c.cdb.size() < info.length) {
        invalidCdbField(c, static_cast<int>(c.cdb.size()));
        return false;
    }
    // Padding beyond the command length must be zero. For example, TEST UNIT READY in a 12-byte
    // ATAPI packet needs bytes 6 to 11 to be zero.
    for (std::size_t i = info.length; i < c.cdb.size(); ++i)
        if (c.cdb[i] != 0) return invalidCdbField(c, static_cast<int>(i)), false;
    // Byte 0 (the opcode) and the last byte (control) are left out here; the control byte is
    // checked separately below.
    for (std::size_t i = 1; i + 1 < info.length; ++i)
        if (c.cdb[i] & ~info.allowed[i - 1]) return invalidCdbField(c, static_cast<int>(i)), false;
    if (c.cdb[info.length - 1] & ~info.controlAllowed) return invalidCdbField(c, info.length - 1), false;
    return true;
}

// The profiles this drive model can use, in descending order.
constexpr std::uint16_t kProfiles[] = {0x001B, 0x001A, 0x0014, 0x0013, 0x0011, 0x0010, 0x000A, 0x0009, 0x0008};

// Appends a 4-byte feature header followed by `length` zero bytes for the caller to fill. Because
// the resize may reallocate, callers record `at` before the call and index r afterwards.
void putFeatureHeader(std::vector<std::uint8_t>& out, std::uint16_t code, std::uint8_t flags, std::uint8_t length) {
    std::size_t at = out.size();
    out.resize(at + 4 + length, 0);
    putBe16(&out[at], code);
    out[at + 2] = flags;
    out[at + 3] = length;
}

}  // namespace

// Builds fixed-format sense data in which byte 7, the additional length, is 10 (18-8). When
// fieldByte is 0 or more, byte 15 sets the valid bit, plus bit 40h when the field is in the CDB
// rather than the parameter list, and bytes 16-17 hold the field pointer. Any count already
// transferred is reset to zero, but the delivered flag is left unchanged.
void checkCondition(Context& c, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, int fieldByte, bool inCdb) {
    c.out.status = kStatusCheckCondition;
    c.out.sense.fill(0);
    c.out.sense[0] = 0x70;  // current error, fixed format
    c.out.sense[2] = key;
    c.out.sense[7] = kSenseSize - 8;
    c.out.sense[12] = asc;
    c.out.sense[13] = ascq;
    if (fieldByte >= 0) {
        c.out.sense[15] = static_cast<std::uint8_t>(0x80 | (inCdb ? 0x40 : 0));
        putBe16(&c.out.sense[16], static_cast<std::uint32_t>(fieldByte));
    }
    c.out.transferred = 0;
}

// Sends min(allocation, reply size) bytes, so a 96-byte INQUIRY reply with an allocation of 36
// sends 36 bytes. A zero count succeeds with nothing moved. A reply that does not fit the host
// buffer fails the exchange instead of raising a CHECK CONDITION.
void sendReply(Context& c, const std::vector<std::uint8_t>& reply, std::size_t allocation) {
    std::size_t n = std::min(allocation, reply.size());
    if (n == 0) return;
    if (!hostCanTake(c, n)) return;
    std::memcpy(c.data.data(), reply.data(), n);
    c.out.transferred = n;
}

// Zero bytes always pass. Otherwise the command must be data-in with a buffer at least `bytes`
// long; anything else marks the exchange undelivered.
bool hostCanTake(Context& c, std::size_t bytes) {
    if (bytes == 0) return true;
    if (c.dataOut || c.data.size() < bytes) {
        c.out.delivered = false;
        return false;
    }
    return true;
}

// The counterpart of hostCanTake for data-out. The empty span it returns on failure looks the same
// as one for length 0, so callers must check c.out.delivered.
std::span<const std::uint8_t> takeParameters(Context& c, std::size_t length) {
    if (length == 0) return {};
    if (!c.dataOut || c.data.size() < length) {
        c.out.delivered = false;
        return {};
    }
    c.out.transferred = length;
    return c.data.first(length);
}

// Uses 75 frames per second and 60 seconds per minute, after a 150-frame offset. For example, LBA
// 0 gives 00:02:00. LBA -11634 gives -11484, which wraps to 438516, giving 97:26:66.
void msfOf(std::int32_t lba, std::uint8_t* out) {
    std::int64_t f = std::int64_t{lba} + 150;
    if (f < 0) f += 450000;  // the lead-in area counts down from 100:00:00
    out[0] = static_cast<std::uint8_t>(f / 4500);
    out[1] = static_cast<std::uint8_t>(f / 75 % 60);
    out[2] = static_cast<std::uint8_t>(f % 75);
}

// The product string is padded or cut to 16 characters because INQUIRY copies exactly 16 bytes.
// The CD speed list is used for CD media and also when no disc is present; other media get the
// second list.
EmulatedDrive::EmulatedDrive(std::string product, EmulatedDisc disc) : m_product(std::move(product)), m_disc(std::move(disc)) {
    m_product.resize(16, ' ');
    m_writeSpeeds = mediaInfo(m_disc.kind).cd || !m_disc.present()
                        ? std::vector<std::uint16_t>{7056, 5645, 4234, 2822, 1411}
                        : std::vector<std::uint16_t>{22160, 16620, 11080, 5540};
}

// The cap follows from page 2Ah's length byte, p[1] = 30 + 4n. With n = 56 that is 254, and with
// 57 it would be 258, which no longer fits in one byte.
void EmulatedDrive::setWriteSpeeds(std::vector<std::uint16_t> speeds) {
    if (speeds.size() > 56) speeds.resize(56);
    m_writeSpeeds = std::move(speeds);
}

// Builds a fresh Context for each call. The order of checks is: vanished or empty packet, unknown
// opcode, malformed CDB, missing medium, and only then the handler.
MmcOutcome EmulatedDrive::execute(std::span<const std::uint8_t> cdb, bool dataOut, std::span<std::uint8_t> data) {
    Context c;
    c.cdb = cdb;
    c.dataOut = dataOut;
    c.data = data;
    // The empty check has to come before cdb[0] is read below.
    if (m_vanished || cdb.empty()) {
        c.out.delivered = false;
        return c.out;
    }
    const CommandInfo* info = findCommand(cdb[0]);
    if (!info)
        checkCondition(c, sense::kIllegalRequest, sense::kInvalidOpcode, 0, 0);
    else if (cdbWellFormed(*info, c)) {
        // The medium check runs only after the CDB passes the format check, so a malformed CDB is
        // reported ahead of a missing disc. The ASCQ tells an open tray (2) from a closed, empty
        // one (1).
        if (info->needsMedium && !mediumReady())
            checkCondition(c, sense::kNotReady, sense::kMediumNotPresent, m_trayOpen ? 2 : 1);
        else
            info->handler(*this, c);
    }
    // A handler that failed the exchange after setting transferred still reports zero bytes moved.
    if (!c.out.delivered) c.out.transferred = 0;
    // Any command other than REQUEST SENSE replaces the saved sense, and a successful command
    // replaces it with all zeros.
    if (cdb[0] != 0x03) m_lastSense = c.out.sense;
    return c.out;
}

// ---- commands without a medium ----

void Handlers::inquiry(EmulatedDrive& d, Context& c) {
    // EVPD is set in bit 0 of byte 1. Standard data requires page code 0, and the only vital
    // product data page offered is 00h, whose list holds that single page.
    bool evpd = c.u8(1) & 1;
    std::uint16_t allocation = c.be16(3);
    if (!evpd && c.u8(2) != 0) return invalidCdbField(c, 2);
    if (evpd) {
        if (c.u8(2) != 0x00) return invalidCdbField(c, 2);
        return sendReply(c, {0x05, 0x00, 0x00, 0x01, 0x00}, allocation);  // supported pages: 00h only
    }
    // The reply is filled with spaces for the text fields, and then the 8-byte header is zeroed.
    // Byte 4 becomes 91, the number of bytes after it.
    std::vector<std::uint8_t> r(96, ' ');
    std::fill(r.begin(), r.begin() + 8, 0);
    r[0] = 0x05;  // CD/DVD device
    r[1] = 0x80;  // removable
    r[2] = 0x05;  // SPC-3
    r[3] = 0x02;  // response data format
    r[4] = static_cast<std::uint8_t>(r.size() - 5);
    std::memcpy(&r[8], "Orvanta ", 8);
    std::memcpy(&r[16], d.m_product.data(), 16);
    std::memcpy(&r[32], "1.00", 4);
    std::fill(r.begin() + 36, r.end(), 0);
    sendReply(c, r, allocation);
}

void Handlers::requestSense(EmulatedDrive& d, Context& c) {
    // If nothing has been saved (byte 0 is zero), the reply is empty fixed-format sense with sense
    // key 0. The saved sense is cleared once read, and the allocation comes from byte 4 of the
    // 6-byte CDB.
    std::vector<std::uint8_t> r(d.m_lastSense.begin(), d.m_lastSense.end());
    if (r[0] == 0) {
        r[0] = 0x70;
        r[7] = kSenseSize - 8;
    }
    d.m_lastSense.fill(0);
    sendReply(c, r, c.u8(4));
}

void Handlers::testUnitReady(EmulatedDrive& d, Context& c) {
    // Reports the same ASCQ split as execute's medium check.
    if (!d.mediumReady()) checkCondition(c, sense::kNotReady, sense::kMediumNotPresent, d.m_trayOpen ? 2 : 1);
}

void Handlers::startStopUnit(EmulatedDrive& d, Context& c) {
    std::uint8_t b4 = c.u8(4);
    // Bit 1 of byte 4 (LoEj) must be set for the tray to move. With Start set the tray closes;
    // otherwise it opens. Only opening is refused while the drive is locked.
    if (!(b4 & 0x02)) return;  // spinning up or down changes nothing here
    bool start = b4 & 0x01;
    if (!start && d.m_locked) return checkCondition(c, sense::kIllegalRequest, 0x53, 0x02);  // removal prevented
    d.m_trayOpen = !start;
}

// There is no lock count: a single ALLOW command unlocks the drive whatever number of PREVENT
// commands came before.
void Handlers::preventAllow(EmulatedDrive& d, Context& c) { d.m_locked = c.u8(4) & 0x01; }

// The page is 32 bytes plus one 4-byte descriptor per write speed. For example, 5 speeds give 52
// bytes with p[1] = 50. The changeable form carries only the header, so nothing in this page can
// be changed.
std::vector<std::uint8_t> Handlers::capabilitiesPage(EmulatedDrive& d, bool changeable) {
    std::size_t n = d.m_writeSpeeds.size();
    std::vector<std::uint8_t> p(32 + 4 * n, 0);
    p[0] = 0x2A;
    p[1] = static_cast<std::uint8_t>(p.size() - 2);
    if (changeable) return p;
    p[2] = 0x3F;  // reads CD-R, CD-RW, Method 2, DVD-ROM, DVD-R, DVD-RAM
    p[3] = 0x17;  // writes CD-R, CD-RW, DVD-R; test write
    p[4] = 0x71;  // audio play, Mode 2 Form 1 and 2, multi-session
    p[5] = 0x03;  // CD-DA commands, accurate stream
    p[6] = static_cast<std::uint8_t>(0x29 | (d.m_locked ? 0x02 : 0));  // lock, eject, tray
    putBe16(&p[8], 7056);
    putBe16(&p[10], 256);
    putBe16(&p[12], 2048);
    // The reported current read speed is capped at 7056. Both current write speed fields are
    // capped at the fastest offered speed, which is 0 when the list is empty.
    putBe16(&p[14], std::min<std::uint16_t>(d.m_readSpeed, 7056));
    std::uint16_t fastest = n ? d.m_writeSpeeds.front() : 0;
    putBe16(&p[18], fastest);
    putBe16(&p[20], std::min(d.m_writeSpeed, fastest));
    putBe16(&p[28], std::min(d.m_writeSpeed, fastest));
    putBe16(&p[30], static_cast<std::uint32_t>(n));
    // Each descriptor puts its speed in bytes 2-3 and leaves bytes 0-1 zero.
    for (std::size_t i = 0; i < n; ++i) putBe16(&p[32 + 4 * i + 2], d.m_writeSpeeds[i]);
    return p;
}

std::vector<std::uint8_t> Handlers::writeParametersPage(EmulatedDrive& d, bool changeable) {
    std::vector<std::uint8_t> p(52, 0);
    p[0] = 0x05;
    p[1] = 0x32;
    if (changeable) {
        // The changeable mask covers the bits modeSelect10 parses. For example, 5Fh in byte 2 is
        // BUFE (40h), test write (10h) and the write-type nibble (0Fh).
        p[2] = 0x5F;
        p[3] = 0xFF;
        p[4] = 0x0F;
        p[5] = 0xFF;
        p[8] = 0xFF;
        p[14] = p[15] = 0xFF;
        return p;
    }
    const WriteParameters& w = d.m_params;
    // The bits are packed exactly as modeSelect10 unpacks them, so a MODE SENSE after a MODE
    // SELECT returns the same bytes 2 to 5 and 14 to 15.
    p[2] = static_cast<std::uint8_t>((w.bufe ? 0x40 : 0) | (w.testWrite ? 0x10 : 0) | w.writeType);
    p[3] = static_cast<std::uint8_t>(w.multiSession << 6 | w.trackMode);
    p[4] = w.dataBlockType;
    p[5] = w.linkSize;
    putBe16(&p[14], w.audioPause);
    return p;
}

void Handlers::modeSense10(EmulatedDrive& d, Context& c) {
    // Page control is taken from bits 6-7 of byte 2 and the page code from bits 0-5. Only page
    // control 1 selects the changeable form; 0 and 2 both return the current values.
    std::uint8_t pc = c.u8(2) >> 6, page = c.u8(2) & 0x3F;
    if (pc == 3) return checkCondition(c, sense::kIllegalRequest, sense::kSavingNotSupported, 0, 2);
    if (c.u8(3) != 0) return invalidCdbField(c, 3);
    bool changeable = pc == 1;
    std::vector<std::uint8_t> r(8, 0);
    auto add = [&](const std::vector<std::uint8_t>& p) { r.insert(r.end(), p.begin(), p.end()); };
    // Page 3Fh returns page 05h and then page 2Ah. Any other page code adds nothing, which leaves
    // r at 8 bytes and is rejected below.
    if (page == 0x05 || page == 0x3F) add(writeParametersPage(d, changeable));
    if (page == 0x2A || page == 0x3F) add(capabilitiesPage(d, changeable));
    if (r.size() == 8) return invalidCdbField(c, 2);
    // The mode data length does not count its own two bytes. The block descriptor length in bytes
    // 6-7 stays zero.
    putBe16(&r[0], static_cast<std::uint32_t>(r.size() - 2));
    sendReply(c, r, c.be16(7));
}

void Handlers::modeSelect10(EmulatedDrive& d, Context& c) {
    // Requires the PF bit (10h) in byte 1; the SP bit (01h) asks for saving, which is refused.
    if (!(c.u8(1) & 0x10)) return invalidCdbField(c, 1);  // only page-format lists
    if (c.u8(1) & 0x01) return checkCondition(c, sense::kIllegalRequest, sense::kSavingNotSupported, 0, 1);
    std::size_t length = c.be16(7);
    auto list = takeParameters(c, length);
    // A zero-length list, or one the host failed to supply, leaves the parameters unchanged.
    if (!c.out.delivered || length == 0) return;
    WireReader r(list);
    if (length < 8) return checkCondition(c, sense::kIllegalRequest, sense::kParameterListLength);
    if (r.be16(6) != 0) return invalidParameter(c, 6);  // MMC drives take no block descriptors
    // Pages are parsed into a copy, and m_params is assigned only after every page passes. A list
    // rejected partway therefore leaves the earlier parameters in place.
    WriteParameters w = d.m_params;
    for (std::size_t at = 8; at < length;) {
        // Both the 2-byte page header and the page body it announces must lie within the list; if
        // either runs past the end, this is a parameter list length error.
        if (!r.has(at, 2) || !r.has(at, 2u + r.u8(at + 1)))
            return checkCondition(c, sense::kIllegalRequest, sense::kParameterListLength);
        std::uint8_t code = r.u8(at) & 0x3F, len = r.u8(at + 1);
        if (code != 0x05) return invalidParameter(c, static_cast<int>(at));
        // Only page 05h is accepted, and its page length must be at least 32h, so that byte at+15,
        // which holds the audio pause, lies within the page.
        if (len < 0x32) return invalidParameter(c, static_cast<int>(at + 1));
        std::uint8_t b2 = r.u8(at + 2), b3 = r.u8(at + 3), b4 = r.u8(at + 4);
        w.writeType = b2 & 0x0F;
        w.testWrite = b2 & 0x10;
        w.bufe = b2 & 0x40;
        w.multiSession = b3 >> 6;
        w.trackMode = b3 & 0x0F;
        w.dataBlockType = b4 & 0x0F;
        w.linkSize = r.u8(at + 5);
        w.audioPause = r.be16(at + 14);
        // Write type must be 0 to 3 and multisession 2 is refused. Data block types 0, 8 and 10
        // are always accepted, while 13 needs write type 1. For example, write type 2 with type 13
        // is rejected at at+4.
        if (w.writeType > 3) return invalidParameter(c, static_cast<int>(at + 2));
        if (w.multiSession == 2) return invalidParameter(c, static_cast<int>(at + 3));
        // 2,332-byte Mode 2 blocks are taken track-at-once only.
        const bool xa = w.dataBlockType == 13 && w.writeType == 1;
        if (w.dataBlockType != 0 && w.dataBlockType != 8 && w.dataBlockType != 10 && !xa)
            return invalidParameter(c, static_cast<int>(at + 4));
        // Moves to the next page, which starts 2 + page length bytes further on.
        at += 2u + len;
    }
    d.m_params = w;
}

void Handlers::getConfiguration(EmulatedDrive& d, Context& c) {
    // RT 2 returns only the feature equal to the starting number. RT 0 and 1 both return every
    // feature from the starting number upward, and RT 3 is refused.
    std::uint8_t rt = c.u8(1) & 3;
    if (rt == 3) return invalidCdbField(c, 1);
    std::uint16_t start = c.be16(2);
    // The current profile is reported as 0 whenever no medium is ready, so no profile is flagged
    // as current.
    std::uint16_t current = d.mediumReady() ? d.m_disc.info().profile : 0;
    std::vector<std::uint8_t> r(8, 0);
    putBe16(&r[6], current);
    auto wanted = [&](std::uint16_t code) { return rt == 2 ? code == start : code >= start; };
    if (wanted(0x0000)) {
        std::size_t at = r.size();
        // The profile list has a 4-byte descriptor per profile, 36 bytes for the 9 profiles, and
        // byte 2 of each descriptor flags the current profile.
        putFeatureHeader(r, 0x0000, 0x03, static_cast<std::uint8_t>(4 * std::size(kProfiles)));
        for (std::size_t i = 0; i < std::size(kProfiles); ++i) {
            putBe16(&r[at + 4 + 4 * i], kProfiles[i]);
            r[at + 4 + 4 * i + 2] = kProfiles[i] == current ? 1 : 0;
        }
    }
    if (wanted(0x0001)) {  // core: ATAPI interface
        std::size_t at = r.size();
        putFeatureHeader(r, 0x0001, 0x07, 8);
        // The core feature carries the interface value 2 in its first 4 data bytes.
        putBe32(&r[at + 4], 2);
    }
    if (wanted(0x0003)) {  // removable medium: tray, eject, lock
        std::size_t at = r.size();
        putFeatureHeader(r, 0x0003, 0x03, 4);
        // Uses the same mechanism bits as byte 6 of page 2Ah when the drive is unlocked.
        r[at + 4] = 0x29;
    }
    // The data length does not count its own 4 bytes.
    putBe32(&r[0], static_cast<std::uint32_t>(r.size() - 4));
    sendReply(c, r, c.be16(7));
}

void Handlers::setCdSpeed(EmulatedDrive& d, Context& c) {
    // Rotation control is taken from bits 0-1 of byte 1, and values above 1 are refused. The
    // speeds themselves are stored unchecked, and capabilitiesPage clamps them when it reports
    // them.
    if ((c.u8(1) & 3) > 1) return invalidCdbField(c, 1);
    d.m_readSpeed = c.be16(2);
    d.m_writeSpeed = c.be16(4);
}

void Handlers::getPerformance(EmulatedDrive& d, Context& c) {
    std::uint8_t type = c.u8(10);
    std::uint16_t maxDescriptors = c.be16(8);
    std::vector<std::uint8_t> r(8, 0);
    // The last block address is 0 when the capacity is 0.
    std::uint32_t end = d.m_disc.capacity ? d.m_disc.capacity - 1 : 0;
    if (type == 0x00) {
        if (c.u8(1) & 0x03) return invalidCdbField(c, 1);  // only nominal performance
        // One nominal-performance descriptor covers LBA 0 to `end` at 7056 at both ends. A zero
        // descriptor count returns only the 8-byte header.
        if (maxDescriptors) {
            r.resize(24, 0);
            putBe32(&r[12], 7056);
            putBe32(&r[16], end);
            putBe32(&r[20], 7056);
        }
    } else if (type == 0x03) {
        // One 16-byte descriptor per offered write speed, up to the requested count. For example,
        // 5 speeds with a count of 3 give 8 + 48 = 56 bytes, with 52 in the length field.
        for (std::size_t i = 0; i < d.m_writeSpeeds.size() && i < maxDescriptors; ++i) {
            std::size_t at = r.size();
            r.resize(at + 16, 0);
            putBe32(&r[at + 4], end);
            putBe32(&r[at + 8], 7056);
            putBe32(&r[at + 12], d.m_writeSpeeds[i]);
        }
    } else {
        return invalidCdbField(c, 10);
    }
    putBe32(&r[0], static_cast<std::uint32_t>(r.size() - 4));
    sendReply(c, r, r.size());  // the length follows from the descriptor count
}

void Handlers::setStreaming(EmulatedDrive& d, Context& c) {
    // The type in byte 8 must be 0, and the parameter length is taken from bytes 9-10. A zero
    // length does nothing, and a length under 28 is refused before any data is taken.
    if (c.u8(8) != 0) return invalidCdbField(c, 8);  // only the performance descriptor
    std::size_t length = c.be16(9);
    if (length == 0) return;
    if (length < 28) return checkCondition(c, sense::kIllegalRequest, sense::kParameterListLength);
    auto p = takeParameters(c, length);
    if (!c.out.delivered) return;
    WireReader r(p);
    // In the descriptor, the start LBA is at byte 4, the end LBA at 8, read size at 12, read time
    // at 16, write size at 20 and write time at 24.
    if (r.be32(8) < r.be32(4)) return invalidParameter(c, 8);  // end before start
    if (r.be32(16) == 0 || r.be32(24) == 0) return invalidParameter(c, r.be32(16) == 0 ? 16 : 24);
    // The write speed is write size divided by write time in whole thousands, with a minimum
    // divisor of 1. For example, size 5540 with time 1000 gives 5540; time 2500 gives 2770; time
    // 500 gives a divisor of 0, raised to 1, so 5540. Read size and time are checked but not
    // stored.
    std::uint32_t writeKbPerSecond = r.be32(20) / std::max<std::uint32_t>(1, r.be32(24) / 1000);
    d.m_writeSpeed = static_cast<std::uint16_t>(std::min<std::uint32_t>(writeKbPerSecond, 0xFFFF));
}

}  // namespace orv::drive::emulated
