#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioBurn.h"
#include "audio/AudioPlayback.h"
#include "audio/TVeltoAudioControl.h"
#include "cli/Args.h"
#include "cli/Command.h"
#include "drive/Cdc.h"
#include "jobs/DiscBurn.h"
#include "isodoc/Messages.h"
#include "platform/HostFile.h"
#include "platform/HostFolder.h"

namespace orv::cli {
namespace {

using audio::TVeltoAudioControl;

void printTrackProblem(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "orvanta-cli: %s\n", FormatMessage(audio::kCantRecogniseText, file).c_str());
    if (!why.empty()) std::fprintf(stderr, "orvanta-cli: %s: %s\n", file.c_str(), why.c_str());
}

// Appends files and playlists to the document; false (after naming every
// problem) when any could not be added.
bool addFiles(TVeltoAudioControl& doc, const std::vector<std::string>& names) {
    bool ok = true;
    auto add = [&](const std::string& file) {
        const int rc = doc.AddTrack(-1, file);
        if (rc == audio::kAddFull) {
            std::fprintf(stderr, "orvanta-cli: %s: %s\n", file.c_str(), doc.ErrorText().c_str());
            ok = false;
        } else if (rc != audio::kAddOk) {
            printTrackProblem(file, doc.ErrorText());
            ok = false;
        } else if (const auto* t = doc.Track(doc.TrackCount() - 1); !t->Warning().empty()) {
            std::fprintf(stderr, "orvanta-cli: warning: %s: %s\n", file.c_str(), t->Warning().c_str());
        }
    };
    for (const std::string& name : names) {
        if (!audio::IsPlaylistName(name)) {
            add(name);
            continue;
        }
        std::vector<std::string> files, problems;
        if (!audio::ReadPlaylist(name, files, problems)) {
            std::fprintf(stderr, "orvanta-cli: %s\n", FormatMessage(audio::kCantOpenPlaylistText, name).c_str());
            ok = false;
            continue;
        }
        for (const std::string& p : problems) std::fprintf(stderr, "orvanta-cli: %s: %s\n", name.c_str(), p.c_str());
        if (!problems.empty()) ok = false;
        for (const std::string& f : files) add(f);
    }
    return ok;
}

// The document of an audio image (cue sheet), or of music files and playlists.
bool loadDocument(TVeltoAudioControl& doc, const std::vector<std::string>& names) {
    if (names.size() == 1 && !audio::IsPlaylistName(names[0])) {
        const std::string& path = names[0];
        std::string lower = path.size() >= 4 ? path.substr(path.size() - 4) : "";
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == ".cue" || lower == ".toc" || lower == ".ccd") {
            if (doc.OpenImage(path) != audio::kOpenOk) {
                std::fprintf(stderr, "orvanta-cli: %s\n", doc.ErrorText().c_str());
                return false;
            }
            return true;
        }
    }
    return addFiles(doc, names);
}

void saveProgress(TVeltoAudioControl*, void*, int, std::uint32_t done, std::uint32_t total) {
    if (done % 4096 != 0 && done != total) return;
    std::fprintf(stderr, "\r\033[K%u/%u sectors", done, total);
}

int runCreate(const Args& args) {
    const auto& pos = args.positional();
    const auto out = args.option("-o");
    if (!out) return UsageError("audio", "create needs -o OUT.cue");
    if (pos.size() < 2) return UsageError("audio", "create expects music files or playlists");
    TVeltoAudioControl doc;
    if (auto text = args.option("--pause")) {
        auto n = ParseUnsigned(*text);
        if (!n || *n > 75u * 60u) return UsageError("audio", "--pause takes sectors from 0 to 4500 (one minute)");
        doc.SetDefaultPause(static_cast<std::uint32_t>(*n));
    }
    if (!addFiles(doc, std::vector<std::string>(pos.begin() + 1, pos.end()))) {
        std::fprintf(stderr, "orvanta-cli: nothing was written\n");
        return kExitEngine;
    }
    const bool terminal = platform::HostStderrIsTerminal();
    const int rc = doc.SaveBinCue(*out, terminal ? saveProgress : nullptr, nullptr);
    if (terminal) std::fputs("\r\033[K", stderr);
    if (rc != 0) {
        std::fprintf(stderr, "orvanta-cli: %s\n", doc.ErrorText().c_str());
        return kExitEngine;
    }
    std::printf("%s\n%s\n", TVeltoAudioControl::BinPathFor(*out).c_str(), out->c_str());
    return kExitOk;
}

int runLs(const Args& args) {
    const auto& pos = args.positional();
    if (pos.size() < 2) return UsageError("audio", "ls expects IMAGE.cue or music files");
    TVeltoAudioControl doc;
    if (!loadDocument(doc, std::vector<std::string>(pos.begin() + 1, pos.end()))) return kExitEngine;
    const bool formats = args.flag("--format");
    std::printf("Track\tTitle\tDuration\tPause\tSize%s\n", formats ? "\tFormat" : "");
    for (std::size_t i = 0; i < doc.TrackCount(); ++i) {
        const audio::TVeltoAudioTrack* t = doc.Track(i);
        std::printf("%zu\t%s\t%s\t%s\t%s", i + 1, t->Title().c_str(), audio::SectorsText(t->Length()).c_str(),
                    audio::SectorsText(t->Pause()).c_str(), audio::SizeText(t->Length()).c_str());
        if (formats) std::printf("\t%s", t->SourceFormat().c_str());
        std::printf("\n");
    }
    std::printf("Total %zu Audio Tracks\n", doc.TrackCount());
    return kExitOk;
}

// Track numbers from 1; false with a message for anything else.
bool trackList(const std::vector<std::string>& words, std::size_t count, std::vector<std::size_t>& out) {
    for (const std::string& w : words) {
        auto n = ParseUnsigned(w);
        if (!n || *n == 0 || *n > count) {
            std::fprintf(stderr, "orvanta-cli: audio: no track '%s' (the image has %zu)\n", w.c_str(), count);
            return false;
        }
        out.push_back(static_cast<std::size_t>(*n - 1));
    }
    return true;
}

void exportProgress(void*, audio::TVeltoAudioTrack* t, std::uint32_t done) {
    if (done % 1000 != 0 && done != t->AudioLength()) return;
    std::fprintf(stderr, "\r\033[K%s: %u/%u sectors", t->Title().c_str(), done, t->AudioLength());
}

int runExport(const Args& args) {
    const auto& pos = args.positional();
    const auto dir = args.option("-d");
    if (pos.size() < 2 || !dir) return UsageError("audio", "export expects IMAGE.cue [TRACK...] -d DIR");
    if (!platform::HostIsDirectory(*dir)) {
        std::fprintf(stderr, "orvanta-cli: %s: not a folder\n", dir->c_str());
        return kExitEngine;
    }
    TVeltoAudioControl doc;
    if (!loadDocument(doc, {pos[1]})) return kExitEngine;
    std::vector<std::size_t> which;
    if (!trackList(std::vector<std::string>(pos.begin() + 2, pos.end()), doc.TrackCount(), which)) return kExitUsage;
    if (which.empty())
        for (std::size_t i = 0; i < doc.TrackCount(); ++i) which.push_back(i);
    const bool terminal = platform::HostStderrIsTerminal();
    for (std::size_t i : which) {
        audio::TVeltoAudioTrack* t = doc.Track(i);
        const int rc = t->ExportWave(*dir, args.flag("--overwrite"), terminal ? exportProgress : nullptr, nullptr);
        if (terminal) std::fputs("\r\033[K", stderr);
        if (rc != 0) {
            std::fprintf(stderr, "orvanta-cli: %s\n", t->ErrorText().c_str());
            return kExitEngine;
        }
        std::printf("%s%s\n", t->ExportName(*dir).c_str(), t->Skipped() ? " (exists, skipped)" : "");
    }
    return kExitOk;
}

int runPlay(const Args& args) {
    const auto& pos = args.positional();
    if (pos.size() < 2) return UsageError("audio", "play expects FILE... or IMAGE.cue");
    TVeltoAudioControl doc;
    if (!loadDocument(doc, std::vector<std::string>(pos.begin() + 1, pos.end()))) return kExitEngine;
    std::vector<audio::TVeltoAudioTrack*> tracks;
    for (std::size_t i = 0; i < doc.TrackCount(); ++i) tracks.push_back(doc.Track(i));
    audio::AudioPlayback player;
    if (auto device = args.option("--device")) player.SetDevice(*device);
    if (!player.Play(tracks)) return kExitEngine;
    const bool terminal = platform::HostStderrIsTerminal();
    const audio::TVeltoAudioTrack* shown = nullptr;
    while (player.Running()) {
        const audio::TVeltoAudioTrack* now = player.Current();
        if (terminal && now && now != shown) std::fprintf(stderr, "\r\033[Kplaying %s", now->Title().c_str());
        shown = now ? now : shown;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (terminal) std::fputs("\r\033[K", stderr);
    const auto problems = player.Problems();
    player.Stop();
    for (const std::string& p : problems) std::fprintf(stderr, "orvanta-cli: %s\n", p.c_str());
    return problems.empty() ? kExitOk : kExitEngine;
}

int runBurn(const Args& args) {
    const auto& pos = args.positional();
    if (pos.size() < 3) return UsageError("audio", "burn expects DRIVE IMAGE.cue or DRIVE FILE...");
    std::uint16_t speed = 0xFFFF;
    if (auto text = args.option("--speed")) {
        auto n = ParseUnsigned(*text);
        if (!n || *n == 0 || *n >= 0xFFFF) return UsageError("audio", "--speed takes kB/s from 1 to 65534");
        speed = static_cast<std::uint16_t>(*n);
    }
    TVeltoAudioControl doc;
    if (!loadDocument(doc, std::vector<std::string>(pos.begin() + 2, pos.end()))) return kExitEngine;
    std::vector<drive::_CDC_CDROM_INFO> drives;
    const drive::_CDC_CDROM_INFO* d = OpenDrive(drives, pos[1]);
    if (!d) return kExitEngine;
    const jobs::MediumState medium = jobs::CheckMedium(d->handle, 0, true);
    if (!medium.burnEnabled) {
        std::fprintf(stderr, "orvanta-cli: audio burn: not with this drive and medium: %s\n", medium.label.c_str());
        StopDriveLayer();
        return kExitEngine;
    }
    audio::AudioBurnJob job;
    job.drive = d->handle;
    job.maxTransfer = d->maxTransferLength ? d->maxTransferLength : drive::kCdcMaxTransfer;
    job.document = &doc;
    job.testWrite = args.flag("--test");
    job.speedKBps = speed;
    const bool terminal = platform::HostStderrIsTerminal();
    if (terminal)
        job.progress = [](std::uint64_t position, std::uint64_t maximum, const std::string& status) {
            if (position % 1024 != 0 && position != maximum) return;
            std::fprintf(stderr, "\r\033[K%s", status.c_str());
        };
    audio::RunAudioBurn(job);
    if (terminal) std::fputs("\r\033[K", stderr);
    const bool saved = StopDriveLayer();
    if (std::string text = audio::AudioBurnMessage(job); !text.empty()) {
        std::fprintf(stderr, "orvanta-cli: %s\n", text.c_str());
        return kExitEngine;
    }
    return saved && job.result == 0 ? kExitOk : kExitEngine;
}

int runAudio(const std::vector<std::string>& argv) {
    Args args({"--test", "--overwrite", "--format"}, {"-o", "-d", "--pause", "--device", "--speed"});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("audio", error);
    const auto& pos = args.positional();
    if (pos.empty()) return UsageError("audio", "expected 'create', 'ls', 'export', 'play' or 'burn'");
    if (pos[0] == "create") return runCreate(args);
    if (pos[0] == "ls") return runLs(args);
    if (pos[0] == "export") return runExport(args);
    if (pos[0] == "play") return runPlay(args);
    if (pos[0] == "burn") return runBurn(args);
    return UsageError("audio", "unknown action '" + pos[0] + "'");
}

}  // namespace

const Command kAudioCommand{
    "audio", "audio CD images: create from music files, list, export as WAV, play, burn",
    "Usage: orvanta-cli audio create [--pause SECTORS] -o OUT.cue FILE...\n"
    "       orvanta-cli audio ls IMAGE.cue | FILE... [--format]\n"
    "       orvanta-cli audio export IMAGE.cue [TRACK...] -d DIR [--overwrite]\n"
    "       orvanta-cli audio play IMAGE.cue | FILE... [--device NAME]\n"
    "       orvanta-cli [--emulated-drive SPEC]... audio burn DRIVE IMAGE.cue | FILE...\n"
    "                                               [--speed KBPS] [--test]\n"
    "\n"
    "FILE is a music file (WAV, MP3, FLAC, Ogg Vorbis and what libsndfile reads)\n"
    "or an .m3u playlist of them. Sources that are not 44,100 Hz, 16-bit stereo\n"
    "are converted (resampled with libsoxr, mono doubled, 8/24/32-bit made 16-bit).\n"
    "\n"
    "create: one track per file, each followed by its pause (150 sectors, two\n"
    "        seconds, unless --pause says otherwise), saved as OUT.cue and a BIN\n"
    "        file of the same name beside it; both paths are printed. When any\n"
    "        file cannot be used nothing is written.\n"
    "ls:     the tracks with their duration and pause (minutes:seconds.frames) and\n"
    "        size; --format adds how each file is decoded.\n"
    "export: the audio of the tracks (all without TRACK numbers) as DIR/TITLE.wav;\n"
    "        existing files are kept unless --overwrite.\n"
    "play:   the tracks' audio one after the other, without the pauses, on the\n"
    "        ALSA device NAME (\"default\" without it; \"null\" plays to nowhere).\n"
    "burn:   writes the tracks to the blank CD-R or CD-RW in DRIVE (an index or\n"
    "        name of 'orvanta-cli drive list') session-at-once, straight from the\n"
    "        sources, and ejects it, also after a failure. --speed is the write\n"
    "        speed in kB/s (176 is 1X), fastest without it; --test writes nothing.\n"
    "\n"
    "Output files appear only when complete. Progress goes to stderr when it is a\n"
    "terminal. Exit status: 0 done, 1 a file, image or device could not be used,\n"
    "2 wrong arguments.\n",
    runAudio};

}  // namespace orv::cli
