#include "containers/ImageFactory.h"

#include <strings.h>

#include <cstring>

#include "containers/VeltoBINFile.h"
#include "containers/VeltoCCDFile.h"
#include "containers/VeltoCIFFile.h"
#include "containers/VeltoCUEFile.h"
#include "containers/VeltoISOFile.h"
#include "containers/VeltoMDSFile.h"
#include "containers/VeltoNRGFile.h"
#include "containers/VeltoTOCFile.h"
#include "platform/HostFile.h"

namespace orv::containers {

namespace {

bool startsWith(const char* text, std::size_t n, const char* prefix) {
    return n >= std::strlen(prefix) && ::strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// An image whose name says nothing is known by its own marks: the Nero
// footer, the Alcohol signature, the CloneCD header, the first keyword of a
// cue sheet or a cdrdao TOC.
std::unique_ptr<VeltoFile> byContent(const std::string& fileName) {
    if (!platform::HostIsRegularFile(fileName)) return nullptr;
    auto file = platform::OpenHostFile(fileName, "rb");
    if (!file) return nullptr;
    const std::uint64_t len = file->length();
    if (len == UINT64_MAX) return nullptr;
    char tail[12] = {};
    if (len >= 12 && file->readAt(len - 12, tail, 12) == 12 &&
        (std::memcmp(tail, "NER5", 4) == 0 || std::memcmp(tail + 4, "NERO", 4) == 0))
        return std::make_unique<VeltoNRGFile>();
    char head[512] = {};
    const std::size_t n = file->readAt(0, head, sizeof head - 1);
    if (startsWith(head, n, "MEDIA DESCRIPTOR")) return std::make_unique<VeltoMDSFile>();
    // Text: skip a byte-order mark, blank lines and comments.
    std::size_t at = startsWith(head, n, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < n) {
        while (at < n && (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n')) ++at;
        if (at + 1 < n && head[at] == '/' && head[at + 1] == '/') {
            while (at < n && head[at] != '\n') ++at;
            continue;
        }
        break;
    }
    const char* word = head + at;
    const std::size_t left = n - at;
    if (startsWith(word, left, "[CloneCD]")) return std::make_unique<VeltoCCDFile>();
    for (const char* key : {"CD_DA", "CD_ROM", "CD_ROM_XA", "CD_TEXT", "CATALOG \"", "TRACK AUDIO", "TRACK MODE"})
        if (startsWith(word, left, key)) return std::make_unique<VeltoTOCFile>();
    for (const char* key : {"FILE ", "REM ", "CATALOG ", "PERFORMER ", "TITLE ", "CDTEXTFILE "})
        if (startsWith(word, left, key)) return std::make_unique<VeltoCUEFile>();
    return nullptr;
}

}  // namespace

std::unique_ptr<VeltoFile> CreateImageFile(const std::string& fileName, bool forceGeneric) {
    if (forceGeneric) return std::make_unique<VeltoCIFFile>();
    auto dot = fileName.rfind('.');
    auto slash = fileName.rfind('/');
    const char* ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                          ? ""
                          : fileName.c_str() + dot + 1;
    if (::strcasecmp(ext, "iso") == 0) return std::make_unique<VeltoISOFile>();
    if (::strcasecmp(ext, "bin") == 0) return std::make_unique<VeltoBINFile>();
    if (::strcasecmp(ext, "cue") == 0) return std::make_unique<VeltoCUEFile>();
    if (::strcasecmp(ext, "ccd") == 0) return std::make_unique<VeltoCCDFile>();
    if (::strcasecmp(ext, "toc") == 0) return std::make_unique<VeltoTOCFile>();
    // Files called .nrg or .mds without their format's marks (a plain ISO
    // renamed) go to the generic container like any unknown file.
    if (auto known = byContent(fileName)) return known;
    return std::make_unique<VeltoCIFFile>();
}

}  // namespace orv::containers
