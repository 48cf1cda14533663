#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive/Cdc.h"
#include "drive/emulated/EmulatedSetup.h"

namespace orv::test {

// Brings the layer up without host drives or environment specs, so the
// ready word is set for the command functions.
inline void InitLayerForTests(std::vector<std::string> specs = {}) {
    drive::CdcHostConfig config;
    config.emulatedSpecs = std::move(specs);
    config.scanHostDrives = false;
    config.readEnvironment = false;
    drive::cdcConfigure(config);
    drive::cdcInitialize();
}

// A handle of our own on an emulated drive (not in the process-wide list).
struct EmulatedHandle {
    std::shared_ptr<drive::emulated::EmulatedDrive> drive;
    drive::_CDC_HANDLE1 handle;

    explicit EmulatedHandle(const std::string& specText) {
        drive::emulated::EmulatedSpec spec;
        std::string error;
        if (drive::emulated::ParseEmulatedSpec(specText, spec, error)) drive = drive::emulated::MakeEmulatedDrive(spec, error);
        lastError = error;
        handle.kind = drive::kCdcKindEmulated;
        if (drive) handle.transport = std::make_unique<drive::emulated::EmulatedTransport>(drive);
    }
    drive::_CDC_HANDLE1* h() { return &handle; }
    std::string lastError;
};

// A transport whose answers a test writes: it sees every request.
class ScriptedTransport final : public drive::CdcTransport {
public:
    using Script = std::function<bool(drive::_CDC_SCSI_REQUEST&)>;
    explicit ScriptedTransport(Script script) : m_script(std::move(script)) {}
    bool execute(drive::_CDC_SCSI_REQUEST& r) override {
        ++calls;
        last = r;
        return m_script(r);
    }
    int calls = 0;
    drive::_CDC_SCSI_REQUEST last;

private:
    Script m_script;
};

struct ScriptedHandle {
    ScriptedTransport* transport = nullptr;
    drive::_CDC_HANDLE1 handle;
    explicit ScriptedHandle(ScriptedTransport::Script script) {
        auto t = std::make_unique<ScriptedTransport>(std::move(script));
        transport = t.get();
        handle.kind = drive::kCdcKindDirect;
        handle.transport = std::move(t);
    }
    drive::_CDC_HANDLE1* h() { return &handle; }
};

// A reply of fixed bytes copied into the request's buffer (cut to it).
inline ScriptedTransport::Script ReplyWith(std::vector<std::uint8_t> bytes) {
    return [bytes](drive::_CDC_SCSI_REQUEST& r) {
        std::size_t n = std::min<std::size_t>(bytes.size(), r.dataLength);
        if (n) std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), static_cast<std::uint8_t*>(r.data));
        r.status = 1;
        return true;
    };
}

}  // namespace orv::test
