#include "os/console/secret_input.h"

#include "os/console/secret_input_end.h"

namespace base {

void Wipe(std::string* text) {
  // Through a volatile pointer, so the stores are not dropped as dead.
  volatile char* p = text->empty() ? nullptr : &(*text)[0];
  for (size_t i = 0; i < text->size(); ++i) p[i] = '\0';
  text->clear();
}

bool EndSecretRead(bool ok, std::string* value) {
  if (!ok) {
    Wipe(value);
    return false;
  }
  if (!value->empty() && value->back() == '\n') value->pop_back();
  if (!value->empty() && value->back() == '\r') value->pop_back();
  return true;
}

}  // namespace base
