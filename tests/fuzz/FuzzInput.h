#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

// The engine reads images from files: each fuzz input is written to one
// private file that is reused for every run of the process.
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
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}
