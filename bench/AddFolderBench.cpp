// Adding a local folder of 100,000 files 20 levels deep, side by side with
// `find FOLDER -type f | wc -l` on the same folder (warm cache); and the
// same number of files in one folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "isodoc/VeltoISOControl.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"

namespace {

// The tree is made once and removed when the program ends.
struct SourceTree {
    std::string dir = orv::platform::MakeHostTempFolder("orvanta-add-bench-");
    SourceTree() {
        std::string path = dir;
        for (int level = 0; level < 20; ++level) {
            path += "/level_" + std::to_string(level);
            orv::platform::MakeHostDirectory(path);
            for (int i = 0; i < 5000; ++i) std::ofstream(path + "/file_" + std::to_string(i) + ".txt") << "x";
        }
    }
    ~SourceTree() { orv::platform::RemoveHostTree(dir); }
};

const std::string& sourceTree() {
    static SourceTree tree;
    return tree.dir;
}

// The other shape: the same number of files in one folder.
struct FlatTree {
    std::string dir = orv::platform::MakeHostTempFolder("orvanta-add-flat-bench-");
    FlatTree() {
        orv::platform::MakeHostDirectory(dir + "/flat");
        for (int i = 0; i < 100000; ++i) std::ofstream(dir + "/flat/file_" + std::to_string(i) + ".txt") << "x";
    }
    ~FlatTree() { orv::platform::RemoveHostTree(dir); }
};

const std::string& flatTree() {
    static FlatTree tree;
    return tree.dir;
}

void addFolder(benchmark::State& state, const std::string& folder) {
    for (auto _ : state) {
        orv::isodoc::VeltoISOControl doc;
        doc.New();
        doc.root->AddFromDiskPath(folder);
        benchmark::DoNotOptimize(doc.UsedSectors());
        state.PauseTiming();
        doc.Close();
        state.ResumeTiming();
    }
}

void findFiles(benchmark::State& state, const std::string& folder) {
    const std::string cmd = "find '" + folder + "' -type f | wc -l > /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
    }
}

void BM_AddLocalFolder(benchmark::State& state) { addFolder(state, sourceTree() + "/level_0"); }
BENCHMARK(BM_AddLocalFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindCount(benchmark::State& state) { findFiles(state, sourceTree() + "/level_0"); }
BENCHMARK(BM_FindCount)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AddFlatFolder(benchmark::State& state) { addFolder(state, flatTree() + "/flat"); }
BENCHMARK(BM_AddFlatFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FindCountFlat(benchmark::State& state) { findFiles(state, flatTree() + "/flat"); }
BENCHMARK(BM_FindCountFlat)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
