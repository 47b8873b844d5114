// The run lock on Windows: an exclusive LockFileEx range on the lock file,
// held through an open handle. The system drops the lock with the handle,
// also when the process is killed, so a dead run never leaves the folder
// locked.
#include <windows.h>

#include <string>

#include "os/process/run_lock.h"
#include "os/system/windows_text.h"

namespace base {

namespace {

// How often a waiting run tries again, as on POSIX.
constexpr DWORD kRetryMilliseconds = 50;

std::string LockPath(const std::string& folder) {
  char last = folder.empty() ? '\\' : folder.back();
  return last == '\\' || last == '/' ? folder + kRunLockName : folder + "\\" + kRunLockName;
}

// Opens the lock file, made when missing. Readers and writers of the file
// are let in (the lock is a byte range, not the sharing mode), so a second
// run opens it too and waits on the range.
HANDLE OpenLockFile(const std::string& path, std::string* error) {
  std::wstring wide;
  if (!SystemNarrowToWide(path, &wide)) {
    *error = "cannot open " + path + ": " + SystemErrorText(ERROR_NO_UNICODE_TRANSLATION);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot open " + path + ": " + SystemErrorText(GetLastError());
    return h;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    *error = "cannot lock " + path + ": not a regular file";
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

}  // namespace

LockStatus RunLock::Acquire(const std::string& folder, int wait_seconds, std::string* error) {
  Release();
  const std::string path = LockPath(folder);
  HANDLE h = OpenLockFile(path, error);
  if (h == INVALID_HANDLE_VALUE) return LockStatus::kFailed;

  const ULONGLONG deadline = GetTickCount64() + (wait_seconds > 0 ? wait_seconds * 1000ull : 0);
  for (;;) {
    OVERLAPPED whole = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &whole)) {
      break;
    }
    DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      *error = "cannot lock " + path + ": " + SystemErrorText(code);
      CloseHandle(h);
      return LockStatus::kFailed;
    }
    if (GetTickCount64() >= deadline) {
      *error = path;
      CloseHandle(h);
      return LockStatus::kTimedOut;
    }
    Sleep(kRetryMilliseconds);
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  folder_ = folder;
  path_ = path;
  CountHeld(+1);
  return LockStatus::kLocked;
}

bool RunLock::Lost() const {
  if (handle_ == kNoHandle) return false;
  // The handle shares neither deletion nor renaming, so the name cannot have
  // moved; asked all the same, in case a file system lets it.
  BY_HANDLE_FILE_INFORMATION locked, named;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &locked)) return true;
  std::wstring wide;
  if (!SystemNarrowToWide(path_, &wide)) return true;
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  const bool same = GetFileInformationByHandle(h, &named) &&
                    named.dwVolumeSerialNumber == locked.dwVolumeSerialNumber &&
                    named.nFileIndexHigh == locked.nFileIndexHigh &&
                    named.nFileIndexLow == locked.nFileIndexLow;
  CloseHandle(h);
  return !same;
}

void RunLock::Release() {
  if (handle_ == kNoHandle) return;
  // Closing the handle ends the lock; the file stays for the next run.
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
  CountHeld(-1);
}

}  // namespace base
