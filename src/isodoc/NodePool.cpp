#include "isodoc/NodePool.h"

#include <array>
#include <mutex>
#include <new>

#include "platform/HostSystem.h"

namespace orv::isodoc {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_NODE_POOL_OFF 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ORV_NODE_POOL_OFF)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargest = 1024;                 // bigger objects use the general heap
constexpr std::size_t kBlockBytes = std::size_t(2) << 20;  // one huge page

struct FreeItem {
    FreeItem* next;
};

struct Pool {
    std::mutex lock;  // nodes of a deleted folder are freed on a background thread
    std::array<FreeItem*, kLargest / kGrain + 1> freeLists {};
    unsigned char* cursor = nullptr;
    std::size_t left = 0;
};

Pool& pool() {
    // Never destroyed: nodes of a document still open at exit may be freed late.
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

void* AllocateNode(std::size_t bytes) {
    if (!kPooled || bytes > kLargest) return ::operator new(bytes);
    const std::size_t rounded = (bytes + kGrain - 1) / kGrain * kGrain;
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    FreeItem*& head = p.freeLists[rounded / kGrain];
    if (head) {
        void* node = head;
        head = head->next;
        return node;
    }
    if (p.left < rounded) {
        void* block = platform::HostAllocateLargeBlock(kBlockBytes);
        if (!block) return ::operator new(bytes);
        // The rest of the old block is given to the free list of its size.
        if (p.left >= kGrain) {
            auto* rest = reinterpret_cast<FreeItem*>(p.cursor);
            FreeItem*& restHead = p.freeLists[p.left / kGrain > kLargest / kGrain ? kLargest / kGrain : p.left / kGrain];
            rest->next = restHead;
            restHead = rest;
        }
        p.cursor = static_cast<unsigned char*>(block);
        p.left = kBlockBytes;
    }
    void* node = p.cursor;
    p.cursor += rounded;
    p.left -= rounded;
    return node;
}

void FreeNode(void* node, std::size_t bytes) noexcept {
    if (!node) return;
    if (!kPooled || bytes > kLargest) {
        ::operator delete(node);
        return;
    }
    const std::size_t rounded = (bytes + kGrain - 1) / kGrain * kGrain;
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    auto* item = static_cast<FreeItem*>(node);
    item->next = p.freeLists[rounded / kGrain];
    p.freeLists[rounded / kGrain] = item;
}

}  // namespace orv::isodoc
