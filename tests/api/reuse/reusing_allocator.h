#ifndef KEST_TESTS_API_REUSE_REUSING_ALLOCATOR_H_
#define KEST_TESTS_API_REUSE_REUSING_ALLOCATOR_H_

// A seam in the allocation of this test binary, which replaces the global operator new and delete
// (passing everything else through to malloc and free): when one chosen block is freed, it is held
// back instead, a function runs on the freeing thread, and the first allocation of the same size
// that this function makes gets that very block. So an object made there lands at the address of
// the one just destroyed, as a busy allocator may place one at any moment.

#include <functional>

namespace Kest::Testing {

// Arms the seam for block, the start of an object allocated with new and freed by a delete that
// knows its size (any object with a virtual destructor, or of a complete type). whileFree must
// live until the block is freed; what it does not take of the block goes back to the heap.
void ReuseWhenFreed(const void* block, const std::function<void()>& whileFree);

// Whether the block armed last was handed out again.
bool WasReused();

}  // namespace Kest::Testing

#endif  // KEST_TESTS_API_REUSE_REUSING_ALLOCATOR_H_
