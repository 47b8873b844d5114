#include <dlfcn.h>

#include "os/process/shared_library.h"

namespace base {
namespace {

std::string LoaderError(const char* fallback) {
  const char* text = dlerror();
  return text ? text : fallback;
}

}  // namespace

void* OpenSharedLibrary(const char* file, std::string* error) {
  // Local: the library's symbols resolve its own calls and ours through
  // FindSymbol, and never those of another library opened later. Lazy: the
  // functions it and the libraries it pulls in call are bound at their first
  // call, not all at the open (ICU brings the shared C++ runtime, and binding
  // all of it cost more than the run's conversions).
  void* library = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
  if (!library) *error = LoaderError(file);
  return library;
}

void* FindSymbol(void* library, const char* symbol, std::string* error) {
  dlerror();
  void* address = dlsym(library, symbol);
  if (!address) *error = LoaderError(symbol);
  return address;
}

}  // namespace base
