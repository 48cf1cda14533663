#pragma once

#include <cstddef>

namespace orv::isodoc {

// Storage for tree nodes. Opening an image makes hundreds of thousands of
// them at once; taken from large blocks by size, they cost no heap header,
// no search in the general heap and few page faults. Freed nodes are kept
// for reuse. (Under AddressSanitizer the general heap is used, so that its
// checks see every node.)
void* AllocateNode(std::size_t bytes);
void FreeNode(void* node, std::size_t bytes) noexcept;

}  // namespace orv::isodoc
