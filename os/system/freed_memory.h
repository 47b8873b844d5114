// What becomes of the memory the process frees. A run of a million rows
// builds tables of some hundred megabytes and frees each for the next step's
// (the rows' names, then the settling's and the proxy's order, then the
// shrink guard's); given back to the system, every one of them would come
// back as fresh pages, each faulted in and zeroed again.
#ifndef HOSTCFG_OS_SYSTEM_FREED_MEMORY_H_
#define HOSTCFG_OS_SYSTEM_FREED_MEMORY_H_

namespace base {

/// From now on, memory the process frees stays with it for its next
/// allocations, rather than going back to the system page by page; all of
/// it goes back when the process ends. For a process that ends soon after
/// its peak: its size no longer shrinks after it. Nothing on Windows, whose
/// heap keeps what it frees of its own accord.
void HoldFreedMemory();

}  // namespace base

#endif  // HOSTCFG_OS_SYSTEM_FREED_MEMORY_H_
