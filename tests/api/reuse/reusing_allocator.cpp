#include "api/reuse/reusing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace Kest::Testing {
namespace {

// Set by the arming thread; the freeing thread takes them with the exchange of g_armed. Plain
// pointers only, so that allocations before and after main find them valid.
std::atomic<const void*> g_armed{nullptr};
const std::function<void()>* g_whileFree = nullptr;
std::atomic<bool> g_reused{false};

// The block held back on this thread while its function runs, with its size.
thread_local void* t_held = nullptr;
thread_local std::size_t t_heldSize = 0;

void* Allocate(std::size_t size) {
  if (t_held != nullptr && size == t_heldSize) {
    void* block = t_held;
    t_held = nullptr;
    g_reused = true;
    return block;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

void Free(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  const void* expected = block;
  if (size == 0 || t_held != nullptr || g_armed.load(std::memory_order_relaxed) != block ||
      !g_armed.compare_exchange_strong(expected, nullptr)) {
    std::free(block);
    return;
  }
  t_held = block;
  t_heldSize = size;
  (*g_whileFree)();
  std::free(t_held);  // null when it was handed out again
  t_held = nullptr;
}

}  // namespace

void ReuseWhenFreed(const void* block, const std::function<void()>& whileFree) {
  g_reused = false;
  g_whileFree = &whileFree;
  g_armed = block;
}

bool WasReused() { return g_reused.load(); }

}  // namespace Kest::Testing

void* operator new(std::size_t size) { return Kest::Testing::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return Kest::Testing::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Kest::Testing::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Kest::Testing::Allocate(size);
}
void operator delete(void* block) noexcept { Kest::Testing::Free(block, 0); }
void operator delete[](void* block) noexcept { Kest::Testing::Free(block, 0); }
void operator delete(void* block, std::size_t size) noexcept { Kest::Testing::Free(block, size); }
void operator delete[](void* block, std::size_t size) noexcept {
  Kest::Testing::Free(block, size);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Kest::Testing::Free(block, 0);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Kest::Testing::Free(block, 0);
}
