// Name-only search over a document of 200,000 files in 1,000 folders, as
// the search walk runs it: every node's name tested against a pattern.
#include <benchmark/benchmark.h>

#include "isodoc/VeltoISOControl.h"
#include "jobs/Search.h"

using namespace orv::isodoc;
using namespace orv::jobs;

namespace {

// Built once: filling the document is not what is measured.
VeltoISOControl& largeDocument() {
    // Built on the first call and never deleted, so it lasts until the program ends: 1000 folders
    // of 200 files each, 200,000 files in all.
    static VeltoISOControl* doc = [] {
        auto* d = new VeltoISOControl;
        d->New();
        for (int f = 0; f < 1000; ++f) {
            VeltoISONodeTree* folder = nullptr;
            const std::string folderName = "Folder " + std::to_string(f);
            d->root->NewFolder(&folder, &folderName);
            for (int i = 0; i < 200; ++i) {
                std::unique_ptr<VeltoISONodeObject> node = std::make_unique<VeltoISONodeFile>(d);
                // i % 10 is zero for 20 of each folder's 200 files, giving 20,000 .txt and 180,000
                // .jpeg names; f * 200 + i numbers them 0 to 199999 without repeats.
                node->name = "photo_" + std::to_string(f * 200 + i) + (i % 10 ? ".jpeg" : ".txt");
                node->sourceFlags = kSourceNew;
                folder->AddChild(node);
            }
        }
        return d;
    }();
    return *doc;
}

void countHit(void* context, VeltoISONodeObject*, const std::string&) { ++*static_cast<std::uint64_t*>(context); }

void BM_NameSearch(benchmark::State& state, const char* pattern, std::uint64_t expected) {
    VeltoISOControl& doc = largeDocument();
    for (auto _ : state) {
        SearchRun run;
        run.options.namePattern = pattern;
        std::uint64_t hits = 0;
        run.hit = countHit;
        run.hitContext = &hits;
        // Both the count RunSearch returns and the hits counted through the callback must equal
        // the expected number.
        if (RunSearch(*doc.root, run) != expected || hits != expected) state.SkipWithError("wrong hit count");
    }
}
BENCHMARK_CAPTURE(BM_NameSearch, star_dot_txt, "*.TXT", 20000)->Unit(benchmark::kMillisecond);
// The expected 10000 counts numbers that start with 1, any digit, then 9, followed by zero to
// three more digits, leaving out the .txt names that end in 0: 10 + 90 + 900 + 9000.
BENCHMARK_CAPTURE(BM_NameSearch, question_marks, "photo_1?9*.jpeg", 10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NameSearch, no_hit, "*.exe", 0)->Unit(benchmark::kMillisecond);

}  // namespace
