/*
 * Tells whether two paths reach one file by opening each and comparing the volume serial number
 * and both halves of the file index.
 */
#include <windows.h>

#include "os/files/file_identity.h"
#include "os/system/windows_text.h"

namespace base {
namespace {

// The volume and file index of `path` (a folder too: backup semantics).
bool Identity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  std::wstring wide;
  if (!SystemNarrowToWide(path, &wide)) return false;
  // Asks only for attributes and shares every access, so a file that others hold open can still be
  // looked at. Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links to their target.
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return Identity(a, &first) && Identity(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace base
