#pragma once

#include <cstdint>

namespace orv::vcd {

class TVeltoVCDObject;

// Progress of a long operation; non-zero cancels it.
using VcdCallback = int (*)(TVeltoVCDObject* object, int kind, std::uint64_t total, std::uint64_t done);
inline constexpr int kVcdProgressBytes = 1;  // total and done count bytes

// What the MPEG sources and the Video CD document share: the progress
// callback and an opaque value for its use.
class TVeltoVCDObject {
public:
    TVeltoVCDObject() = default;
    virtual ~TVeltoVCDObject() = default;
    TVeltoVCDObject(const TVeltoVCDObject&) = delete;
    TVeltoVCDObject& operator=(const TVeltoVCDObject&) = delete;

    VcdCallback callback = nullptr;
    void* callbackOwner = nullptr;

protected:
    int report(int kind, std::uint64_t total, std::uint64_t done) {
        return callback ? callback(this, kind, total, done) : 0;
    }
};

}  // namespace orv::vcd
