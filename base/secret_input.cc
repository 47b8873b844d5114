#include "base/secret_input.h"

namespace base {

void Wipe(std::string* text) {
  // Through a volatile pointer, so the stores are not dropped as dead.
  volatile char* p = text->empty() ? nullptr : &(*text)[0];
  for (size_t i = 0; i < text->size(); ++i) p[i] = '\0';
  text->clear();
}

}  // namespace base
