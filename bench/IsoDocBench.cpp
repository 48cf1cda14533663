// The document's tree operations at the sizes of large images: claiming
// many extents in ascending order, and adding and finding names in one
// very large directory.
#include <benchmark/benchmark.h>

#include "isodoc/VeltoISOControl.h"

using namespace orv::isodoc;

namespace {

// Each iteration starts from an empty VeltoISOMemMgr and claims n extents of length 3, the first
// at 32 and each next one 5 further on, so every claim lies above the previous one with a gap of
// 2; for n = 12500 the last starts at 32 + 12499 × 5 = 62527.
void BM_AscendingClaims(benchmark::State& state) {
    const auto n = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        VeltoISOMemMgr m;
        std::uint32_t at = 32;
        for (std::uint32_t i = 0; i < n; ++i, at += 5) m.AllocateAt(nullptr, at, 3, false);
        benchmark::DoNotOptimize(m.UsedTotal());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AscendingClaims)->RangeMultiplier(4)->Range(12500, 200000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_AddAndFindInOneDirectory(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        VeltoISOControl doc;
        doc.New();
        for (int i = 0; i < n; ++i) {
            std::unique_ptr<VeltoISONodeObject> f = std::make_unique<VeltoISONodeFile>(&doc);
            // Numbering from 100000 gives every name the same six-digit width.
            f->name = "photo_" + std::to_string(100000 + i) + ".jpeg";
            f->sourceFlags = kSourceNew;
            doc.root->AddChild(f);
        }
        int found = 0;
        // Names are added in lower case and looked up in upper case; the run counts as failed
        // unless all n lookups return a node.
        for (int i = 0; i < n; ++i) found += doc.root->FindChild("PHOTO_" + std::to_string(100000 + i) + ".JPEG") != nullptr;
        if (found != n) state.SkipWithError("lookup failed");
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AddAndFindInOneDirectory)->RangeMultiplier(2)->Range(6250, 50000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
