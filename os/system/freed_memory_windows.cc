#include "os/system/freed_memory.h"

namespace base {

void HoldFreedMemory() {}

}  // namespace base
