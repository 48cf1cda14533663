#pragma once

// Writing a Video CD document as a BIN file of raw 2,352-byte sectors with
// its cue sheet. TVeltoVCDControl::SaveAs is the entry point; the pieces
// here are open for tests and for other writers of such images.

#include <cstdint>
#include <string>

#include "vcd/VeltoVCDControl.h"

namespace orv::vcd {

// The BIN file beside a cue sheet: the sheet's name with its extension
// (the text from the last "." of the file name) replaced by ".bin".
std::string VcdBinNameFor(const std::string& cueName);

// The cue sheet of a written image: track 1 the ISO part, then one
// MODE2/2352 track per source with its pregap as INDEX 00.
std::string VcdCueSheet(const TVeltoVCDControl& doc, const std::string& binFileName);

// The sync pattern, the BCD address of `sector` (from 00:02:00) and mode 2.
void WriteVcdSectorHeader(std::uint8_t* sector, std::uint32_t sectorIndex);

}  // namespace orv::vcd
