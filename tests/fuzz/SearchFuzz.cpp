// Any bytes opened as an image and searched from the root by content and
// by date. The last bytes of the input choose the text, the date limits
// and the chunk size, so one seed serves every option.
#include <algorithm>

#include "FuzzInput.h"
#include "isodoc/VeltoISOControl.h"
#include "jobs/Search.h"

namespace {

std::int64_t limitFrom(std::uint8_t a, std::uint8_t b) {
    if (a == 0) return 0;  // no limit
    return orv::jobs::FileTimeFromDate(1900 + a, 1 + b % 12, 1 + b % 28, b % 24, b % 60, a % 60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const std::uint8_t* tail = data + size - 8;
    orv::isodoc::VeltoISOControl doc;
    if (doc.Open(FuzzInputFile(data, size, ".iso"), false) != 0) return 0;
    orv::jobs::SearchRun run;
    const std::size_t textLength = tail[0] % 8;  // 0: no content test
    run.options.text.assign(reinterpret_cast<const char*>(tail + 1), std::min<std::size_t>(textLength, 7));
    run.options.namePattern = tail[1] & 1 ? "*" : "";
    run.options.beforeLimit = limitFrom(tail[2], tail[3]);
    run.options.afterLimit = limitFrom(tail[4], tail[5]);
    run.options.includeSubfolders = !(tail[6] & 1);
    run.chunkSectors = 1 + tail[7] % orv::jobs::kSearchChunkSectors;
    orv::jobs::RunSearch(*doc.root, run);
    return 0;
}
