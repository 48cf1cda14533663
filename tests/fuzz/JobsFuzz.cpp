// Any bytes as an image: extracted in full into a private folder (names
// and sizes from the image are outside input), and converted to ISO.
#include "FuzzInput.h"
#include "isodoc/VeltoISOControl.h"
#include "jobs/Convert.h"
#include "jobs/Extract.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One private folder per process, removed when it ends.
    struct Folder {
        std::string path = orv::platform::MakeHostTempFolder("orvanta-fuzz-jobs-");
        ~Folder() { orv::platform::RemoveHostTree(path); }
    };
    static const Folder folder;
    const std::string out = folder.path + "/out";
    std::string path = FuzzInputFile(data, size, ".iso");
    {
        orv::isodoc::VeltoISOControl doc;
        if (doc.Open(path, false) == 0 || doc.Open(path, true) == 0) {
            orv::platform::MakeHostDirectory(out);
            orv::jobs::ExtractRun run(true);
            orv::isodoc::VeltoISONodeObject* nodes[] = {doc.root.get()};
            orv::jobs::RunExtraction(nodes, out, run);
        }
    }
    for (auto kind : {orv::jobs::ConvertKind::BinToIso, orv::jobs::ConvertKind::AnyToIso}) {
        orv::jobs::ConvertJob job;
        job.kind = kind;
        job.source = path;
        job.output = out + ".iso";
        orv::jobs::RunConversion(job);
    }
    orv::platform::RemoveHostTree(out);
    orv::platform::RemoveHostTree(out + ".iso");
    return 0;
}
