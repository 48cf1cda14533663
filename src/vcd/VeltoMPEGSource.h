#pragma once

// MPEG program streams of Video CDs: to be written.

namespace orv::vcd {}
