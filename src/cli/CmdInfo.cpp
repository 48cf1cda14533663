#include <cstdio>

#include "cli/Args.h"
#include "cli/Command.h"
#include "cli/OpenImage.h"
#include "writer/SystemArea.h"

namespace orv::cli {

static int runInfo(const std::vector<std::string>& argv) {
    Args args({"--generic"}, {"--session"});
    std::string error;
    std::optional<std::uint32_t> session;
    if (!args.parse(argv, error) || !ParseSessionOption(args, session, error)) return UsageError("info", error);
    if (args.positional().size() != 1) return UsageError("info", "expected exactly one IMAGE");

    isodoc::VeltoISOControl doc;
    if (std::uint32_t rc = OpenImageDocument(doc, args.positional()[0], args.flag("--generic"), session))
        return ReportFileResult(rc, args.positional()[0]);
    auto yesNo = [](bool b) { return b ? "yes" : "no"; };
    // The identifier's blank padding is not part of the label as shown.
    std::string label = doc.volumeLabel;
    while (!label.empty() && label.back() == ' ') label.pop_back();
    std::printf("label: %s\n", label.c_str());
    // Which of the image's trees is shown (and listed, extracted, searched).
    if (doc.udfRevision)
        std::printf("tree: UDF %x.%02x\n", doc.udfRevision >> 8, doc.udfRevision & 0xFF);
    else
        std::printf("tree: ISO 9660\n");
    std::printf("volume_space_size: %u\n", doc.volumeSpaceSize);
    std::printf("joliet: %s\n", yesNo(doc.jolietFlag));
    std::printf("rockridge: %s\n", yesNo(doc.rockRidgeFound));
    std::printf("bootable: %s\n", yesNo(doc.IsBootable()));
    std::printf("interchange_level: %u\n", doc.interchangeLevel);
    // The ISO 9660 level the names and files need: 3 with files in several sections.
    const bool multiExtent = doc.root && isodoc::HasMultiExtentFiles(*doc.root);
    std::printf("iso_level: %u\n", multiExtent ? 3u : doc.interchangeLevel == 0 ? 1u : 2u);
    std::printf("used_sectors: %u\n", doc.UsedSectors());
    std::printf("primary_serial: %u\n", doc.primarySerial);
    std::printf("joliet_serial: %u\n", doc.jolietSerial);
    std::printf("primary_descriptor: %u\n", doc.primaryDescriptorSector);
    std::printf("supplementary_descriptor: %u\n", doc.supplementaryDescriptorSector);
    std::printf("boot_record: %u\n", doc.bootRecordSector);
    std::printf("terminator: %u\n", doc.terminatorSector);
    std::printf("system_area: %s\n", writer::SystemAreaKindText(writer::ReadSystemAreaPlan(doc)->area).c_str());
    for (std::size_t i = 0; i < isodoc::kVolumeFields.size(); ++i)
        std::printf("primary_%s: %s\n", isodoc::kVolumeFields[i].key,
                    isodoc::VolumeFieldText(doc.primaryTexts, static_cast<isodoc::VolumeField>(i), false).c_str());
    for (std::size_t i = 0; doc.jolietFlag && i < isodoc::kVolumeFields.size(); ++i)
        std::printf("joliet_%s: %s\n", isodoc::kVolumeFields[i].key,
                    isodoc::VolumeFieldText(doc.jolietTexts, static_cast<isodoc::VolumeField>(i), true).c_str());
    if (doc.IsBootable()) {
        static const char* const kEmulation[] = {"none", "1.2", "1.44", "2.88", "hd"};
        const auto& b = doc.boot;
        auto e = static_cast<unsigned>(b.emulation);
        std::printf("boot_platform: %s\n", isodoc::BootPlatformText(b.platform).c_str());
        std::printf("boot_emulation: %s\n", e < 5 ? kEmulation[e] : "unknown");
        std::printf("boot_load_segment: %X\n", b.loadSegment);
        std::printf("boot_sector_count: %u\n", b.sectorCount);
        std::printf("boot_catalog: %u\n", b.catalogSector);
        std::printf("boot_image_lba: %u\n", b.defaultSector);
        std::printf("boot_image_size: %u\n", b.defaultSize);
        for (std::size_t i = 0; i < b.sections.size(); ++i) {
            const isodoc::BootSection& s = b.sections[i];
            auto se = static_cast<unsigned>(s.emulation);
            std::printf("boot_section_%zu: lba %u size %u platform %s emulation %s sector_count %u\n", i + 1, s.sector,
                        s.size, isodoc::BootPlatformText(s.platform).c_str(), se < 5 ? kEmulation[se] : "unknown",
                        s.sectorCount);
        }
    }
    for (const std::string& d : doc.diagnostics) std::fprintf(stderr, "orvanta-cli: warning: %s\n", d.c_str());
    return kExitOk;
}

const Command kInfoCommand = {
    "info", "show the volume descriptors and counters of an image",
    "Usage: orvanta-cli info [--generic] [--session N] IMAGE\n"
    "\n"
    "Opens IMAGE and prints 'key: value' lines: label, tree (the tree shown:\n"
    "'ISO 9660', or 'UDF 2.01' and such when the files live in UDF only or the\n"
    "ISO 9660 side is a stub), volume_space_size,\n"
    "joliet, rockridge, bootable, interchange_level, iso_level (3 when a file\n"
    "is recorded in several sections), used_sectors,\n"
    "primary_serial, joliet_serial and the sectors of the primary,\n"
    "supplementary, boot record and terminator descriptors (0 when absent),\n"
    "system_area (none, MBR, GPT, APM or a combination such as MBR+GPT,\n"
    "other for bytes in no known form),\n"
    "then the nine volume texts as primary_NAME and, with Joliet, joliet_NAME\n"
    "(system, volume, volume_set, publisher, preparer, application, copyright,\n"
    "abstract, bibliographic).\n"
    "A bootable image adds the catalog's initial entry (boot_platform,\n"
    "boot_emulation, boot_load_segment, boot_sector_count, boot_catalog,\n"
    "boot_image_lba, boot_image_size) and one boot_section_N line for every\n"
    "section entry: lba, size, platform (x86, UEFI, ...), emulation, sector_count.\n"
    "Problems worked around while reading go to stderr as warnings.\n"
    "\n"
    "  --generic     open through the generic container whatever the extension\n"
    "  --session N   open session N of a multi-session cue sheet (default: the proposed one)\n",
    runInfo};

}  // namespace orv::cli
