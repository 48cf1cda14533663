#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

#include "platform/HostDir.h"
#include "platform/HostSystem.h"

// The engine reads images from files: each fuzz input is written to one
// private file name that is reused for every run of the process.
inline std::string FuzzInputFile(const std::uint8_t* data, std::size_t size, const char* extension) {
    // Removes the files this process wrote when it ends.
    struct Files {
        std::string base = "/tmp/orvanta-fuzz-" + std::to_string(::getpid());
        std::set<std::string> written;
        ~Files() {
            for (const auto& p : written) std::remove(p.c_str());
        }
    };
    static Files files;
    std::string path = files.base + extension;
    files.written.insert(path);
    // A new file each run: truncating one that holds data makes ext4 flush
    // it to disk on close, which slows a run twenty-fold.
    std::remove(path.c_str());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

// Targets that take two things from one input (a cue sheet and its BIN, a
// drive spec and its image) split it at the first NUL: text before, bytes
// after. Without a NUL the whole input is text and there are no bytes.
struct FuzzParts {
    std::string text;
    const std::uint8_t* bytes = nullptr;
    std::size_t byteCount = 0;
};
inline FuzzParts SplitFuzzInput(const std::uint8_t* data, std::size_t size) {
    FuzzParts parts;
    std::size_t nul = 0;
    while (nul < size && data[nul] != 0) ++nul;
    parts.text.assign(reinterpret_cast<const char*>(data), nul);
    if (nul < size) {
        parts.bytes = data + nul + 1;
        parts.byteCount = size - nul - 1;
    }
    return parts;
}

// One private folder per process for what a target writes, removed with
// everything in it when the process ends.
inline const std::string& FuzzFolder() {
    struct Folder {
        std::string path = orv::platform::MakeHostTempFolder("orvanta-fuzz-");
        ~Folder() { orv::platform::RemoveHostTree(path); }
    };
    static const Folder folder;
    return folder.path;
}
