#include "containers/VeltoCIFFile.h"

namespace orv::containers {

bool VeltoCIFFile::Open(const std::string& fileName, std::string_view mode) {
    Close();
    cancelled = false;
    if (!openHost(fileName, mode)) return false;
    enum { kSearching, kHavePrimary, kDone, kFailed } state = kSearching;
    std::uint64_t origin = 0, stride = 0;
    ScanDescriptorSignatures(*m_host, kMaxStride, kScanLimit, [&](const SignatureHit& hit) {
        if (state == kSearching) {
            if (hit.type != 1 || hit.hostOffset > UINT32_MAX) {
                state = kFailed;
                return true;
            }
            origin = hit.hostOffset;
            state = kHavePrimary;
            return false;  // go on at the next byte for the second descriptor
        }
        stride = hit.hostOffset - origin;
        state = stride <= kMaxStride ? kDone : kFailed;
        return true;
    });
    if (state != kDone) {
        closeHost();
        m_dataOrigin = 0;
        m_stride = 2048;
        return false;
    }
    m_dataOrigin = static_cast<std::uint32_t>(origin);
    m_stride = static_cast<std::uint32_t>(stride);
    return finishOpen();
}

bool VeltoCIFFile::Create(const std::string& fileName) {
    Close();
    if (!openHost(fileName, "wb")) return false;
    size = 0;
    m_logicalPos = 0;
    return true;
}

bool VeltoCIFFile::Close() {
    bool ok = true;
    if (m_host && written && m_hostWritable) ok = padToStride();
    written = false;
    ok = MappedFile::Close() && ok;
    m_dataOrigin = 0;
    m_stride = 2048;
    return ok;
}

}  // namespace orv::containers
