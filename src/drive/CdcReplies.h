#pragma once

// Drive replies parsed into the layer's records. Every parser reads only
// inside the span it is given, clears its output first and leaves it cleared
// when the reply is malformed.

#include <cstdint>
#include <span>
#include <vector>

#include "drive/Cdc.h"

namespace orv::drive {

inline constexpr std::size_t kMaxSpeedDescriptors = 55;
inline constexpr std::size_t kTocDescriptorSize = 8;
inline constexpr std::size_t kTocHeaderSize = 4;

// MODE SENSE(10) of page 2Ah. `full` adds the DVD flags; `speeds` (when
// given) receives the write speed descriptors.
bool parseCapabilityPage(std::span<const std::uint8_t> reply, bool full, _CDC_CAPABILITY& cap,
                         std::vector<_CDC_WRITE_SPEED_DESC>* speeds);
bool parseDiscInfo(std::span<const std::uint8_t> reply, _CDC_DISC_INFO& info);
bool parseTrackInfo(std::span<const std::uint8_t> reply, _CDC_TRACK_INFO& info);
// READ TOC format 0 in LBA form: first/last track and one entry per track.
bool parseTocLba(std::span<const std::uint8_t> reply, std::uint8_t& first, std::uint8_t& last,
                 std::vector<_CDC_TOC_DESC>& tracks);
// The MSF form of the same TOC: copies minute, second, frame into tracks.
bool mergeTocMsf(std::span<const std::uint8_t> reply, std::vector<_CDC_TOC_DESC>& tracks);
bool parseReadCapacity(std::span<const std::uint8_t> reply, std::uint32_t& lastLba, std::uint32_t& blockLength);
bool parseFormatCapacities(std::span<const std::uint8_t> reply, std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR>& list);
bool parsePerformance(std::span<const std::uint8_t> reply, _CDC_PERFORMANCE& perf);
bool parseConfiguration(std::span<const std::uint8_t> reply, std::vector<_CDC_DEVICE_PROFILE>& profiles,
                        std::uint16_t& current);

// Serialised arguments.
std::vector<std::uint8_t> serializeStreaming(const _CDC_STREAMING_DESC& desc);  // 28 bytes
std::vector<std::uint8_t> serializeFormatList(std::span<const _CDC_FORMAT_CAPACITY_DESCRIPTOR> descriptors);

}  // namespace orv::drive
