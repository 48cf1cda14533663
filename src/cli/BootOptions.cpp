#include "cli/BootOptions.h"

#include "cli/Args.h"

namespace orv::cli {

bool TakeBootOption(const std::vector<std::string>& argv, std::size_t& i, BootOptions& o, std::string& error,
                    bool& taken) {
    const std::string& a = argv[i];
    taken = true;
    std::string* value = a == "--boot"                ? &o.file
                         : a == "--boot-efi"          ? &o.efiFile
                         : a == "--boot-emulation"    ? &o.emulation
                         : a == "--boot-load-segment" ? &o.loadSegment
                         : a == "--boot-sector-count" ? &o.sectorCount
                                                      : nullptr;
    if (value) {
        if (i + 1 >= argv.size()) {
            error = a + " needs a value";
            return false;
        }
        *value = argv[++i];
        return true;
    }
    if (a == "--boot-info-table") o.infoTable = true;
    else if (a == "--boot-clear") o.clear = true;
    else taken = false;
    return true;
}

static std::uint32_t applyMainBootOptions(isodoc::VeltoISOControl& doc, const BootOptions& o, std::string& error);

std::uint32_t ApplyBootOptions(isodoc::VeltoISOControl& doc, const BootOptions& o, std::string& error) {
    if (std::uint32_t rc = applyMainBootOptions(doc, o, error)) return rc;
    return o.efiFile.empty() ? 0 : isodoc::SetEfiBootImage(doc, o.efiFile);
}

static std::uint32_t applyMainBootOptions(isodoc::VeltoISOControl& doc, const BootOptions& o, std::string& error) {
    if (o.clear) doc.ClearBoot();
    if (o.file.empty()) {
        if (!o.emulation.empty() || !o.loadSegment.empty() || !o.sectorCount.empty()) {
            error = "the boot settings need --boot FILE";
            return 1;
        }
        if (o.infoTable) {
            doc.boot.bootInfoTable = true;
            doc.SetModified(true);
        }
        return 0;
    }
    isodoc::BootOptionInput in;
    in.file = o.file;
    isodoc::BootOptionDecision auto_ = isodoc::DecideBootOptions(in);
    if (auto_.message) return auto_.message == 53 ? 13 : 20;
    isodoc::BootEmulation emulation = auto_.emulation;
    std::uint16_t segment = 0, count = auto_.sectorCount;
    if (!o.emulation.empty()) {
        static const std::pair<const char*, isodoc::BootEmulation> kModes[] = {
            {"none", isodoc::BootEmulation::None}, {"1.2", isodoc::BootEmulation::Floppy12},
            {"1.44", isodoc::BootEmulation::Floppy144}, {"2.88", isodoc::BootEmulation::Floppy288},
            {"hd", isodoc::BootEmulation::HardDisk}};
        bool found = false;
        for (const auto& [name, mode] : kModes) {
            if (o.emulation == name) {
                emulation = mode;
                found = true;
            }
        }
        if (!found) {
            error = "--boot-emulation takes none, 1.2, 1.44, 2.88 or hd";
            return 1;
        }
        if (emulation != isodoc::BootEmulation::None) count = 1;
    }
    if (!o.loadSegment.empty() || !o.sectorCount.empty()) {
        isodoc::BootOptionInput expert = in;
        expert.expert = true;
        expert.emulationIndex = static_cast<int>(emulation);
        expert.loadSegmentText = o.loadSegment.empty() ? "0" : o.loadSegment;
        expert.sectorCountText = o.sectorCount.empty() ? "1" : o.sectorCount;
        isodoc::BootOptionDecision d = isodoc::DecideBootOptions(expert);
        if (d.message == 51) error = "--boot-load-segment takes 1 to 4 hexadecimal digits";
        if (d.message == 52) error = "--boot-sector-count takes a number from 1 to 128";
        if (d.message) return 1;
        segment = d.loadSegment;
        if (!o.sectorCount.empty()) count = d.sectorCount;
    }
    std::uint32_t rc = doc.SetBootImage(o.file, emulation, segment, count);
    if (rc == 0) doc.boot.bootInfoTable = o.infoTable;
    return rc;
}

}  // namespace orv::cli
