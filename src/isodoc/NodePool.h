#pragma once

#include <cstddef>
#include <new>

namespace orv::isodoc {

// Storage for tree nodes. Opening an image makes hundreds of thousands of
// them at once; taken from large blocks by size, they cost no heap header,
// no search in the general heap and few page faults. Freed nodes are kept
// for reuse. (Under AddressSanitizer the general heap is used, so that its
// checks see every node.)
void* AllocateNode(std::size_t bytes);
void FreeNode(void* node, std::size_t bytes) noexcept;

// The same storage for the nodes of standard containers that hold one
// entry per tree node (the sector allocator's maps).
template <typename T>
struct PoolAllocator {
    using value_type = T;
    PoolAllocator() noexcept = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(n == 1 ? AllocateNode(sizeof(T)) : ::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n == 1) FreeNode(p, sizeof(T));
        else ::operator delete(p);
    }
    template <typename U>
    bool operator==(const PoolAllocator<U>&) const noexcept { return true; }
};

}  // namespace orv::isodoc
