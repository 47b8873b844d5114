/*
 * Loads DLLs and looks up their functions through opaque pointers: the handle OpenSharedLibrary
 * returns is what FindSymbol casts back.
 */
#include <windows.h>

#include "os/process/shared_library.h"
#include "os/system/windows_text.h"

namespace base {

void* OpenSharedLibrary(const char* file, std::string* error) {
  HMODULE library = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!library) *error = std::string(file) + ": " + SystemErrorText(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* symbol, std::string* error) {
  FARPROC address = GetProcAddress(static_cast<HMODULE>(library), symbol);
  // On success `error` keeps its earlier text, so callers must test the returned pointer.
  if (!address) *error = std::string(symbol) + ": " + SystemErrorText(GetLastError());
  return reinterpret_cast<void*>(address);
}

}  // namespace base
