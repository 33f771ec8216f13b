// Test-only allocation shim: replaces malloc, calloc, realloc, free and
// operator new/delete in the executable so that, once armed, the N-th
// allocation fails (transient) or every allocation from the N-th on fails
// (persistent), and counts the blocks that stay live. Under AddressSanitizer
// it sits in front of the sanitizer's allocator, which still checks every
// access.
#ifndef KXC_TESTS_FAILING_ALLOC_H
#define KXC_TESTS_FAILING_ALLOC_H

#include <cstdint>

namespace kxc_test {

enum class FailureMode { kTransient, kPersistent };

// Starts counting; allocation number failAt (1-based) fails, and with
// kPersistent every later one too. failAt 0 fails none.
void armAllocationFailure(uint64_t failAt, FailureMode mode = FailureMode::kTransient);
// Stops counting and failing.
void disarmAllocationFailure();
// Allocations attempted since arming (the failed ones included).
uint64_t allocationsAttempted();
// Blocks allocated since arming and not yet freed.
int64_t liveAllocations();
// Whether an armed failure has happened.
bool allocationFailed();
// From now on every allocation of at least bytes fails, armed or not (0:
// none), so that a size the code accepts can be tried without the memory.
void failAllocationsOfAtLeast(uint64_t bytes);

}  // namespace kxc_test

#endif
