// Test-only allocation shim: replaces malloc, calloc, realloc, free and
// operator new/delete in the test executable so that the N-th allocation
// after arming fails, and counts blocks that stay live.
#ifndef KXC_TESTS_FAILING_ALLOC_H
#define KXC_TESTS_FAILING_ALLOC_H

#include <cstdint>

namespace kxc_test {

// Starts counting; allocation number failAt (1-based) fails, 0 fails none.
void armAllocationFailure(uint64_t failAt);
// Stops counting and failing.
void disarmAllocationFailure();
// Allocations attempted since arming (the failed one included).
uint64_t allocationsAttempted();
// Blocks allocated since arming and not yet freed.
int64_t liveAllocations();
// Whether the armed failure has happened.
bool allocationFailed();

}  // namespace kxc_test

#endif
