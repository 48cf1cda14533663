#pragma once

// An image of tracks converted to BIN/CUE reads sector for sector like its
// source: every track at its place, every sector the same raw bytes.
#include <gtest/gtest.h>

#include <vector>

#include "common/Fixtures.h"
#include "containers/VeltoCUEFile.h"
#include "containers/ImageFactory.h"
#include "jobs/Convert.h"

namespace orv::test {

inline void ExpectConvertsToTheSameSectors(const std::string& image) {
    TempDir out;
    jobs::ConvertJob job;
    job.kind = jobs::ConvertKind::AnyToBin;
    job.source = image;
    job.output = out.file("copy.bin");
    ASSERT_EQ(jobs::RunConversion(job), 0u) << image;
    auto source = containers::CreateImageFile(image, false);
    auto* tracks = dynamic_cast<containers::VeltoCUEFile*>(source.get());
    ASSERT_NE(tracks, nullptr);
    tracks->openWithoutVolume = true;
    ASSERT_TRUE(tracks->Open(image, "rb"));
    containers::VeltoCUEFile copy;
    copy.openWithoutVolume = true;
    ASSERT_TRUE(copy.Open(out.file("copy.cue"), "rb"));
    ASSERT_EQ(copy.TotalSectors(), tracks->TotalSectors());
    ASSERT_EQ(copy.Tracks().size(), tracks->Tracks().size());
    for (std::size_t i = 0; i < copy.Tracks().size(); ++i) {
        EXPECT_EQ(copy.Tracks()[i].startSector, tracks->Tracks()[i].startSector) << "track " << i + 1;
        EXPECT_EQ(copy.Tracks()[i].mode, tracks->Tracks()[i].mode) << "track " << i + 1;
        EXPECT_EQ(copy.Tracks()[i].sessionNumber, tracks->Tracks()[i].sessionNumber) << "track " << i + 1;
    }
    std::vector<std::uint8_t> a(2352), b(2352);
    for (std::uint32_t s = 0; s < copy.TotalSectors(); ++s) {
        ASSERT_TRUE(tracks->ReadRawSector(s, a.data())) << s;
        ASSERT_TRUE(copy.ReadRawSector(s, b.data())) << s;
        ASSERT_EQ(a, b) << "sector " << s;
    }
}

}  // namespace orv::test
