/*
 * Implements the 'drive' command and the drive helpers the other commands share. TakeGlobalOptions
 * strips leading --emulated-drive options from argv into a process-wide list of spec texts.
 * StartDriveLayer hands that list to the drive layer and initialises it, and StopDriveLayer shuts
 * it down and reports save problems. Commands find a drive by index or name with FindDrive,
 * usually through OpenDrive, which also starts the layer. 'drive list' prints every drive; 'drive
 * info' queries one drive's capabilities, profiles, readiness, disc and write speeds.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cli/Args.h"
#include "cli/Command.h"
#include "drive/Cdc.h"
#include "drive/emulated/EmulatedSetup.h"

namespace orv::cli {

namespace {

// A function-local static, so the list exists before TakeGlobalOptions fills it and is still there
// for every later StartDriveLayer.
std::vector<std::string>& emulatedSpecs() {
    static std::vector<std::string> specs;
    return specs;
}

// Only trailing spaces are removed. 'list' prints the same text that FindDrive matches, so a
// printed name can be given back as DRIVE.
std::string trimmed(const drive::_CDC_CDROM_INFO& d) {
    std::string name = d.nameText();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// Codes missing from this switch print as 'other'; the code itself is printed beside the name.
const char* profileName(std::uint16_t p) {
    switch (p) {
    case 0x0000: return "none";
    case 0x0008: return "CD-ROM";
    case 0x0009: return "CD-R";
    case 0x000A: return "CD-RW";
    case 0x0010: return "DVD-ROM";
    case 0x0011: return "DVD-R sequential recording";
    case 0x0013: return "DVD-RW restricted overwrite";
    case 0x0014: return "DVD-RW sequential recording";
    case 0x001A: return "DVD+RW";
    case 0x001B: return "DVD+R";
    default: return "other";
    }
}

// Joins the names of the set capability bits with ', ' in this fixed order, or gives 'none' when
// no bit is set.
std::string capabilityText(const drive::_CDC_CAPABILITY& c) {
    std::string out;
    auto add = [&](bool on, const char* what) {
        if (!on) return;
        if (!out.empty()) out += ", ";
        out += what;
    };
    add(c.readCdR, "reads CD-R");
    add(c.readCdRw, "reads CD-RW");
    add(c.readDvdRom, "reads DVD-ROM");
    add(c.readDvdR, "reads DVD-R");
    add(c.writeCdR, "writes CD-R");
    add(c.writeCdRw, "writes CD-RW");
    add(c.writeDvdR, "writes DVD-R");
    add(c.testWrite, "test write");
    return out.empty() ? "none" : out;
}

const char* discStatusText(std::uint8_t s) {
    static const char* const kText[] = {"empty", "incomplete", "complete", "other"};
    // Only the low two bits index the table, so any value maps to one of the four texts.
    return kText[s & 3];
}

void printDisc(drive::_CDC_HANDLE1* h) {
    drive::_CDC_DISC_INFO info;
    if (drive::cdcReadDiscInfo(h, info)) {
        std::printf("disc status: %s\nsessions: %u\n", discStatusText(info.discStatus), info.sessions);
        std::vector<drive::_CDC_DEVICE_PROFILE> profiles;
        std::uint16_t current = 0;
        drive::cdcGetConfiguration(h, profiles, current);
        // Profiles from 0x0010 up to 0x003F count as DVD here. A status of 2, 'complete', prints
        // no capacity. On a DVD the four lead-out bytes are read big-endian, so bytes 00 23 05 40
        // give 0x00230540 blocks.
        const bool dvd = current >= 0x0010 && current < 0x0040;
        // A DVD gives its last possible lead-out start as a block address, a CD as a time.
        if (dvd && info.discStatus != 2)
            std::printf("capacity blocks: %" PRIu32 "\n",
                        std::uint32_t(info.leadOutMsf[0]) << 24 | info.leadOutMsf[1] << 16 | info.leadOutMsf[2] << 8 |
                            info.leadOutMsf[3]);
        else if (!dvd && info.discStatus != 2 && info.leadOutMsf[1] != 0xFF)  // a closed disc has no room left
            std::printf("capacity frames: %" PRIu32 "\n", drive::cdcCapacityFrames(info));
    }
    std::uint8_t first = 1, last = 0;
    std::vector<drive::_CDC_TOC_DESC> toc;
    // Each TOC entry is 'data' when its control field has the 4 bit set, else 'audio'.
    if (drive::cdcReadTOC(h, first, last, toc))
        for (const auto& t : toc)
            std::printf("track: %u %s lba %" PRId32 " msf %02u:%02u:%02u\n", t.track,
                        t.control & 4 ? "data" : "audio", t.lba, t.msf[0], t.msf[1], t.msf[2]);
    // The capacity line appears only when the capacity query succeeds.
    std::uint32_t lastLba = 0, blockLength = 0;
    if (drive::cdcReadCapacity(h, lastLba, blockLength))
        std::printf("capacity: last lba %" PRIu32 ", block length %" PRIu32 "\n", lastLba, blockLength);
}

int runInfo(const std::vector<drive::_CDC_CDROM_INFO>& drives, const drive::_CDC_CDROM_INFO& d) {
    (void)drives;
    // Every query is optional: a failing one just leaves out its lines, and the command still
    // exits with kExitOk.
    drive::_CDC_HANDLE1* h = d.handle;
    std::printf("name: %s\nmax transfer: %" PRIu32 "\n", trimmed(d).c_str(), d.maxTransferLength);
    drive::_CDC_CAPABILITY cap;
    // speeds is filled by the capability query but printed last, after the disc details.
    std::vector<drive::_CDC_WRITE_SPEED_DESC> speeds;
    if (drive::cdcGetCapabilityAndSpeeds(h, cap, speeds)) std::printf("capabilities: %s\n", capabilityText(cap).c_str());
    std::vector<drive::_CDC_DEVICE_PROFILE> profiles;
    std::uint16_t current = 0;
    if (drive::cdcGetConfiguration(h, profiles, current)) {
        std::printf("current profile: 0x%04X %s\nprofiles:", current, profileName(current));
        for (const auto& p : profiles) std::printf(" 0x%04X", p.profile);
        std::printf("\n");
    }
    std::uint8_t ready = 0;
    bool answered = drive::cdcTestUnitReady(h, ready);
    // 'no answer' means the readiness query itself failed; the disc details follow only when the
    // drive says ready.
    std::printf("ready: %s\n", !answered ? "no answer" : ready ? "yes" : "no");
    if (ready) printDisc(h);
    std::printf("write speeds:");
    for (const auto& s : speeds) std::printf(" %u", s.writeSpeed);
    std::printf("%s\n", speeds.empty() ? " none" : " kB/s");
    return kExitOk;
}


int runDrive(const std::vector<std::string>& argv) {
    Args args({}, {});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("drive", error);
    const auto& pos = args.positional();
    // Exactly 'list' or 'info DRIVE' is accepted; any other count or word is a usage error, raised
    // before the drive layer starts.
    bool list = pos.size() == 1 && pos[0] == "list";
    bool info = pos.size() == 2 && pos[0] == "info";
    if (!list && !info) return UsageError("drive", "expected 'list' or 'info DRIVE'");
    if (!StartDriveLayer()) return kExitEngine;
    std::vector<drive::_CDC_CDROM_INFO> drives;
    drive::cdcGetDriveList(drives);
    int rc = kExitOk;
    if (list) {
        for (std::size_t i = 0; i < drives.size(); ++i)
            std::printf("%zu\t%s\t%" PRIu32 "\n", i, trimmed(drives[i]).c_str(), drives[i].maxTransferLength);
    } else if (const drive::_CDC_CDROM_INFO* d = FindDrive(drives, pos[1])) {
        rc = runInfo(drives, *d);
    } else {
        std::fprintf(stderr, "orvanta-cli: no drive '%s' (see 'orvanta-cli drive list')\n", pos[1].c_str());
        rc = kExitEngine;
    }
    // A failed stop turns success into kExitEngine but keeps an earlier failure code.
    return StopDriveLayer() ? rc : (rc == kExitOk ? kExitEngine : rc);
}

}  // namespace

// A key that parses as a number is only ever an index. Out of range gives null with no name match
// tried, so a drive whose name is all digits is found by index only. Other keys match trimmed
// names case-insensitively.
const drive::_CDC_CDROM_INFO* FindDrive(const std::vector<drive::_CDC_CDROM_INFO>& drives, const std::string& key) {
    if (auto n = ParseUnsigned(key)) return *n < drives.size() ? &drives[*n] : nullptr;
    for (const auto& d : drives)
        if (::strcasecmp(trimmed(d).c_str(), key.c_str()) == 0) return &d;
    return nullptr;
}

// Consumes --emulated-drive options only at the front of argv, in both the 'SPEC' and '=SPEC'
// forms, and stops at the first other argument. Each spec is parsed only to validate it; the text
// is what gets kept. Returns kExitUsage on an error, or -1 to go on.
int TakeGlobalOptions(int& argc, char** argv) {
    int out = 1;
    int at = 1;
    for (; at < argc; ++at) {
        std::string a = argv[at];
        if (a == "--emulated-drive") {
            if (at + 1 >= argc) return std::fputs("orvanta-cli: --emulated-drive needs a SPEC\n", stderr), kExitUsage;
            // The two-word form is rewritten into the '=' form, so one path handles both.
            a = std::string("--emulated-drive=") + argv[++at];
        }
        if (a.rfind("--emulated-drive=", 0) != 0) break;
        std::string spec = a.substr(std::strlen("--emulated-drive="));
        drive::emulated::EmulatedSpec parsed;
        std::string error;
        if (!drive::emulated::ParseEmulatedSpec(spec, parsed, error)) {
            std::fprintf(stderr, "orvanta-cli: --emulated-drive '%s': %s\n", spec.c_str(), error.c_str());
            return kExitUsage;
        }
        emulatedSpecs().push_back(spec);
    }
    // Shifts the rest down behind argv[0]: with 'prog --emulated-drive cdr disc check 0', argc
    // goes from 6 to 4 and argv[1] becomes 'disc'.
    for (; at < argc; ++at) argv[out++] = argv[at];
    argc = out;
    return -1;
}

// Starts the drive layer and looks the key up. When no drive matches, it reports that and stops
// the layer before returning null.
const drive::_CDC_CDROM_INFO* OpenDrive(std::vector<drive::_CDC_CDROM_INFO>& drives, const std::string& key) {
    if (!StartDriveLayer()) return nullptr;
    drive::cdcGetDriveList(drives);
    const drive::_CDC_CDROM_INFO* d = FindDrive(drives, key);
    if (d) return d;
    std::fprintf(stderr, "orvanta-cli: no drive '%s' (see 'orvanta-cli drive list')\n", key.c_str());
    StopDriveLayer();
    return nullptr;
}

bool StartDriveLayer() {
    drive::CdcHostConfig config;
    // Every start passes the full list of specs gathered by TakeGlobalOptions.
    config.emulatedSpecs = emulatedSpecs();
    drive::cdcConfigure(config);
    drive::cdcInitialize();
    // Every configuration problem is printed, and any one of them makes the start fail.
    bool ok = drive::cdcConfigProblems().empty();
    for (const auto& p : drive::cdcConfigProblems()) std::fprintf(stderr, "orvanta-cli: %s\n", p.c_str());
    return ok;
}

bool StopDriveLayer() {
    drive::cdcShutdown();  // emulated drives save their discs here
    // Save problems are collected after the shutdown that produces them; stopping succeeds only
    // when there are none.
    auto problems = drive::emulated::TakeEmulatedSaveProblems();
    for (const auto& p : problems) std::fprintf(stderr, "orvanta-cli: %s\n", p.c_str());
    return problems.empty();
}

// The command table entry for 'drive', with its help text and runDrive.
const Command kDriveCommand = {
    "drive", "list the optical drives or describe one",
    "Usage: orvanta-cli [--emulated-drive SPEC]... drive list\n"
    "       orvanta-cli [--emulated-drive SPEC]... drive info DRIVE\n"
    "\n"
    "'list' prints one line per drive: its index, its name and its maximum\n"
    "transfer length in bytes, separated by tabs. 'info' prints 'key: value'\n"
    "lines for the drive with that index or name: capabilities, current\n"
    "profile and profile list, readiness, disc status, sessions, the tracks\n"
    "of the TOC with LBA and MSF, capacity and write speeds.\n"
    "\n"
    "Emulated drives come first. SPEC is KIND[:IMAGE][,save=FILE][,capacity=FRAMES]\n"
    "with KIND one of none, cdrom, cdr, cdrw, dvdr, dvdrw, dvdplusr, dvdplusrw.\n"
    "IMAGE is what a pressed or appendable medium holds; FILE receives the disc\n"
    "as it stands when the program ends (ISO for one data track, else BIN with\n"
    "a cue sheet); FRAMES is a CD's lead-out time in frames (blocks + 150) or\n"
    "a DVD's block count. The environment variable ORVANTA_EMULATED_DRIVES\n"
    "adds more specs separated by ';'.\n",
    runDrive};

}  // namespace orv::cli
