// Libraries opened at run time, for what only some runs use: a run that never
// needs one does not pay for loading it, nor for the libraries it pulls in.
// A library once opened stays open until the process ends.
#ifndef HOSTCFG_OS_PROCESS_SHARED_LIBRARY_H_
#define HOSTCFG_OS_PROCESS_SHARED_LIBRARY_H_

#include <string>

namespace base {

/// Opens the library `file` (a file name such as "libodbc.so.2": the dynamic
/// loader's search on POSIX; the system folder only on Windows, so a DLL
/// planted beside the executable or in the working folder is never taken).
/// Null, with the loader's reason in `error`, when it cannot be opened.
void* OpenSharedLibrary(const char* file, std::string* error);

/// The address of `symbol` in `library`, or null with the reason in `error`.
void* FindSymbol(void* library, const char* symbol, std::string* error);

}  // namespace base

#endif  // HOSTCFG_OS_PROCESS_SHARED_LIBRARY_H_
