#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::drive {
struct _CDC_CDROM_INFO;
}

namespace orv::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitEngine = 1;  // the engine reported a result code other than 0
inline constexpr int kExitUsage = 2;

struct Command {
    const char* name;
    const char* summary;
    const char* help;  // full usage text for "orvanta-cli NAME --help"
    int (*run)(const std::vector<std::string>& args);
};

// One per file; the list in main.cpp gives the order "--help" shows.
extern const Command kProbeCommand;
extern const Command kFatCommand;
extern const Command kInfoCommand;
extern const Command kLsCommand;
extern const Command kBuildCommand;
extern const Command kEditCommand;
extern const Command kBootCommand;
extern const Command kFloppyCommand;
extern const Command kDriveCommand;
extern const Command kExtractCommand;
extern const Command kConvertCommand;
extern const Command kSearchCommand;
extern const Command kDiscCommand;
extern const Command kVcdCommand;
extern const Command kAudioCommand;
extern const Command kMultiBootCommand;

// Prints the engine's text of a result code on stderr and gives exit code 1.
int ReportResult(std::uint32_t code);
// The same for a code about one file, naming it: "PATH: TEXT", or the
// file's own sentence where the code has one.
int ReportFileResult(std::uint32_t code, const std::string& path);
// The same for a file being written (or a folder written into, given with
// a trailing "/"): when the folder takes no new file (missing, not a
// folder, read-only, full), or the failed write left the system's reason
// (no space, quota, file-size limit), that is the reason given.
int ReportOutputResult(std::uint32_t code, const std::string& path);
// "PATH: the system's text for `error`"; exit code 1.
int ReportHostError(const std::string& path, int error);
int UsageError(const char* command, const std::string& message);

// Takes the global options before the command ("--emulated-drive SPEC",
// repeatable) out of argv; -1 to go on, else the exit code.
int TakeGlobalOptions(int& argc, char** argv);
// Brings up the drive layer with the emulated drives asked for; false (and
// messages on stderr) when a spec could not be used.
bool StartDriveLayer();
// Shuts the drive layer down, saving emulated discs; false when a save failed.
bool StopDriveLayer();
// The drive with that index of the list, or that name (without regard to
// case); null when there is none.
const drive::_CDC_CDROM_INFO* FindDrive(const std::vector<drive::_CDC_CDROM_INFO>& drives, const std::string& key);
// The drive of the list named by `key`, with the layer up; null (with a
// message, and the layer down again) when there is none.
const drive::_CDC_CDROM_INFO* OpenDrive(std::vector<drive::_CDC_CDROM_INFO>& drives, const std::string& key);

}  // namespace orv::cli
