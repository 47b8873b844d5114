#include <malloc.h>

#include "os/system/freed_memory.h"

namespace base {

#if defined(__GLIBC__)
namespace {

// mallopt takes an int: the largest means never.
constexpr int kTrimNever = 0x7FFFFFFF;
// glibc's bound for M_MMAP_THRESHOLD on 64-bit systems: a larger value is
// refused, and the threshold left as it was.
constexpr int kLargestHeapBlock = 32 << 20;

}  // namespace
#endif

void HoldFreedMemory() {
#if defined(__GLIBC__)
  // The heap's top is never cut back, and every block up to 32 MiB comes
  // from the heap, where a freed block is reused, not from a mapping of its
  // own that free unmaps at once (glibc's default from 128 KiB, raised only
  // as such mappings are freed).
  mallopt(M_TRIM_THRESHOLD, kTrimNever);
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
#endif
}

}  // namespace base
