#include "containers/VeltoISOFile.h"

#include <vector>

namespace orv::containers {

// Finds the data origin: the first version-1 descriptor must be the primary one.
static bool findPrimaryOrigin(platform::HostFile& host, std::size_t stride, std::uint64_t limit,
                              std::uint32_t& origin) {
    bool found = false;
    ScanDescriptorSignatures(host, stride, limit, [&](const SignatureHit& hit) {
        if (hit.type == 1 && hit.hostOffset <= UINT32_MAX) {
            origin = static_cast<std::uint32_t>(hit.hostOffset);
            found = true;
        }
        return true;
    });
    return found;
}

bool VeltoISOFile::Open(const std::string& fileName, std::string_view mode) {
    Close();
    cancelled = false;
    if (!openHost(fileName, mode)) return false;
    std::uint32_t origin = static_cast<std::uint32_t>(kSystemAreaSize);
    if (!HasPrimarySignatureAt(*m_host, origin) && !HasUdfRecognitionSequence(*m_host) &&
        !findPrimaryOrigin(*m_host, 2048, kScanLimit, origin)) {
        closeHost();
        return false;
    }
    m_dataOrigin = origin;
    return finishOpen();
}

bool VeltoISOFile::Create(const std::string& fileName) {
    Close();
    if (!openHost(fileName, "wb")) return false;
    std::vector<std::uint8_t> zeros(kSystemAreaSize, 0);
    if (m_host->writeAt(0, zeros.data(), zeros.size()) != zeros.size()) {
        closeHost();
        return false;
    }
    m_dataOrigin = static_cast<std::uint32_t>(kSystemAreaSize);
    size = 0;
    m_logicalPos = 0;
    return true;
}

}  // namespace orv::containers
