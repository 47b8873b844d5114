/*
 * Does the marker work through the wide Win32 calls, so each function first converts the path and
 * has its own answer for a path that cannot be converted. Presence and kind come from the
 * attributes of the name itself, while creation relies on CREATE_NEW to settle new or already
 * there in one call.
 */
#include <windows.h>

#include "os/files/marker_file.h"
#include "os/system/windows_text.h"

namespace base {
namespace {

std::string Describe(const std::string& what, const std::string& path, DWORD code) {
  return what + " " + path + ": " + SystemErrorText(code);
}

}  // namespace

bool MarkerExists(const std::string& path) {
  std::wstring wide;
  return SystemNarrowToWide(path, &wide) &&
         GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

MarkerKind InspectMarker(const std::string& path, std::string* what) {
  std::wstring wide;
  if (!SystemNarrowToWide(path, &wide)) return MarkerKind::kNone;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return MarkerKind::kNone;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    return MarkerKind::kFile;
  }
  // A link to a folder carries both bits, so the reparse bit is tested first and such a name is
  // reported as a link.
  if (what != nullptr) {
    *what = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "a link" : "a directory";
  }
  return MarkerKind::kOther;
}

bool CreateMarker(const std::string& path, std::string_view text, std::string* error) {
  std::wstring wide;
  if (!SystemNarrowToWide(path, &wide)) {
    *error = Describe("cannot create", path, ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  // CREATE_NEW makes a new file or fails: nothing that is there is opened.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return true;
    *error = Describe("cannot create", path, code);
    return false;
  }
  // Each step below runs only if the one before it worked, and `code` takes the failure at once,
  // before CloseHandle can change the last error.
  DWORD code = 0;
  DWORD written = 0;
  if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    code = GetLastError();
  } else if (written != text.size()) {
    code = ERROR_WRITE_FAULT;
  } else if (!FlushFileBuffers(file)) {
    code = GetLastError();
  }
  // The file was opened with share mode 0, so the handle must be closed before DeleteFileW can
  // remove the name.
  CloseHandle(file);
  if (code != 0) {
    *error = Describe("cannot write", path, code);
    DeleteFileW(wide.c_str());
    return false;
  }
  return true;
}

bool RemoveMarker(const std::string& path, std::string* error) {
  std::wstring wide;
  if (!SystemNarrowToWide(path, &wide)) {
    *error = Describe("cannot remove", path, ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  if (DeleteFileW(wide.c_str())) return true;
  const DWORD code = GetLastError();
  // A missing folder on the way also means no marker is there, so both codes count as gone.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  *error = Describe("cannot remove", path, code);
  return false;
}

}  // namespace base
