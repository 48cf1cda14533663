// Raw sector encoding throughput, and closing a created BIN image side by
// side with a plain copy of a file of the same size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "containers/RawSector.h"
#include "containers/VeltoBINFile.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"

using namespace orv::containers;

namespace {

template <SectorMode Mode>
void BM_EncodeSector(benchmark::State& state) {
    std::vector<std::uint8_t> sectors(64 * kRawSectorSize);
    std::mt19937 rng(1);
    for (auto& b : sectors) b = static_cast<std::uint8_t>(rng());
    std::uint32_t index = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < 64; ++i) {
            std::uint8_t* s = sectors.data() + i * kRawSectorSize;
            WriteSectorHeader(s, index++, Mode);
            EncodeSector(s, Mode);
        }
        benchmark::DoNotOptimize(sectors.data());
    }
    // Throughput counts user data, 2048 bytes a sector.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * 2048);
}
BENCHMARK(BM_EncodeSector<SectorMode::Mode1>)->Name("EncodeMode1Sector");
BENCHMARK(BM_EncodeSector<SectorMode::Mode2Form1>)->Name("EncodeMode2Form1Sector");

std::uint64_t imageBytes() {
    const char* mb = std::getenv("ORVANTA_BENCH_BIN_MB");
    return (mb ? std::strtoull(mb, nullptr, 10) : 700) << 20;
}

std::string benchFolder() {
    static std::string dir = orv::platform::MakeHostTempFolder("orvanta-bench-");
    return dir;
}

// Writes a created BIN image's volume through the logical view; the time of
// Close (padding and finishing every sector) is what is measured.
void BM_CloseCreatedBin(benchmark::State& state) {
    const std::string path = benchFolder() + "/created.bin";
    std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
    for (auto _ : state) {
        VeltoBINFile bin;
        bin.Create(path);
        for (std::uint64_t done = 0; done < imageBytes(); done += chunk.size())
            bin.Write(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
        auto start = std::chrono::steady_clock::now();
        bool ok = bin.Close();
        auto end = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("Close failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_CloseCreatedBin)->Name("CloseCreated700MBBin")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Whole sectors are encoded as they are written, so the honest figure is
// the whole run: create, write the volume in 1 MiB pieces, close.
void BM_WriteAndCloseBin(benchmark::State& state) {
    const std::string path = benchFolder() + "/written.bin";
    std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        VeltoBINFile bin;
        bool ok = bin.Create(path);
        for (std::uint64_t done = 0; ok && done < imageBytes(); done += chunk.size())
            ok = bin.Write(chunk.data(), static_cast<std::uint32_t>(chunk.size())) == chunk.size();
        ok = bin.Close() && ok;
        auto end = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("writing failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    orv::platform::HostRemoveFile(path);
}
BENCHMARK(BM_WriteAndCloseBin)->Name("WriteAndClose700MBBin")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: cp of a file as large as the finished BIN image.
void BM_CopyOfSameSize(benchmark::State& state) {
    const std::string src = benchFolder() + "/source.bin", dst = benchFolder() + "/copy.bin";
    {
        auto f = orv::platform::OpenHostFile(src, "wb");
        std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
        std::uint64_t total = imageBytes() / 2048 * 2352;
        for (std::uint64_t done = 0; done < total; done += chunk.size()) f->write(chunk.data(), chunk.size());
    }
    const std::string cmd = "cp '" + src + "' '" + dst + "'";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int rc = std::system(cmd.c_str());
        auto end = std::chrono::steady_clock::now();
        if (rc != 0) state.SkipWithError("cp failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    orv::platform::RemoveHostTree(benchFolder());
}
BENCHMARK(BM_CopyOfSameSize)->Name("CpOfSameSize")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
