// Counts the bytes that malloc-family blocks hold while metering is on, and
// the peak of that count.
#ifndef KXC_BENCH_ALLOC_METER_H
#define KXC_BENCH_ALLOC_METER_H

#include <cstdint>

namespace kxc_bench {

void startMetering();
void stopMetering();
// Peak of the live bytes allocated since startMetering (freed blocks that
// were allocated before it are not counted against it).
uint64_t peakBytes();

}  // namespace kxc_bench

#endif
