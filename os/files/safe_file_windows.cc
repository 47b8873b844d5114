// Safe replacement of a file on Windows. The new bytes go to a temporary file
// beside the output, which is flushed to disk (FlushFileBuffers) and then
// put in place by ReplaceFileW over an existing output, keeping its
// attributes and security, or MoveFileExW with write-through for a new one.
// The output is never written in place.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "os/files/safe_file.h"
#include "os/files/staged_name.h"
#include "os/system/system_paths.h"
#include "os/system/windows_text.h"

namespace base {
namespace {

// Pause between two tries of a replacement that a reader is blocking.
constexpr DWORD kRetryStepMilliseconds = 50;
// Temporary names tried before giving up; a clash needs another run staging
// the same output at the same moment.
constexpr int kTemporaryNameTries = 100;

std::string Describe(const std::string& what, const std::string& path, DWORD code) {
  return what + " " + path + ": " + SystemErrorText(code);
}

std::string Basename(const std::string& path) {
  size_t sep = path.find_last_of("\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// A name for a temporary file beside `target`: a staged name
// (os/files/staged_name.h), the same as on POSIX, its random letters from a
// counter mixed with the process id and the clocks. CREATE_NEW refuses a
// name that is taken, and the next try makes another.
std::string TemporaryName(const std::string& target, unsigned attempt) {
  static unsigned counter = 0;
  LARGE_INTEGER ticks;
  QueryPerformanceCounter(&ticks);
  unsigned long long seed =
      GetTickCount64() ^ static_cast<unsigned long long>(ticks.QuadPart) ^
      (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
      (static_cast<unsigned long long>(++counter + attempt) * 0x9E3779B97F4A7C15ull);
  unsigned char entropy[kStagedRandomLength];
  for (unsigned char& byte : entropy) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<unsigned char>(seed >> 56);
  }
  std::string dir = FolderOfPath(target);
  std::string name = StagedName(Basename(target), entropy);
  return target.find_first_of("\\/") == std::string::npos && target.find(':') == std::string::npos
             ? name
             : dir + (dir.back() == '\\' || dir.back() == '/' ? "" : "\\") + name;
}

// Creates a new temporary file beside `target`; the handle, or
// INVALID_HANDLE_VALUE with the reason in `code`.
HANDLE CreateTemporaryBeside(const std::string& target, std::string* temp, std::wstring* wide_temp,
                             DWORD* code) {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    std::string name = TemporaryName(target, static_cast<unsigned>(attempt));
    std::wstring wide;
    if (!SystemNarrowToWide(name, &wide)) {
      *code = ERROR_INVALID_NAME;
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      *temp = name;
      *wide_temp = wide;
      return h;
    }
    *code = GetLastError();
    if (*code != ERROR_FILE_EXISTS && *code != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// Writes `bytes` at `offset`, going on after short writes.
bool WriteAt(HANDLE h, uint64_t offset, const char* bytes, size_t count, DWORD* code) {
  while (count > 0) {
    DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(h, bytes, chunk, &written, &at)) {
      *code = GetLastError();
      return false;
    }
    if (written == 0) {
      *code = ERROR_WRITE_FAULT;
      return false;
    }
    bytes += written;
    count -= written;
    offset += written;
  }
  return true;
}

// Failures that a reader holding the output open gives, and that go away
// once it closes the file.
bool IsHeldByReader(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED || code == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         code == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

bool WideName(const std::string& path, std::wstring* wide, std::string* error) {
  if (SystemNarrowToWide(path, wide)) return true;
  *error = Describe("cannot name", path, ERROR_NO_UNICODE_TRANSLATION);
  return false;
}

// Puts `temp` in place of the existing `target`. The old file is first
// moved to `backup`, so that whichever step fails, it is still there under
// one of the two names; a failure after the move puts it back.
DWORD ReplaceExisting(const std::wstring& temp, const std::wstring& target,
                      const std::wstring& backup) {
  if (ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr)) {
    DeleteFileW(backup.c_str());  // the old bytes; a reader may still hold them
    return ERROR_SUCCESS;
  }
  DWORD code = GetLastError();
  // The old file went to the backup name and the new one did not follow:
  // the old one goes back.
  if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  return code;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& path) {
  const std::string base = Basename(path);
  const bool has_folder = path.find_first_of("\\/:") != std::string::npos;
  const std::string folder = has_folder ? FolderOfPath(path) : ".";
  std::string pattern = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + "*";
  std::wstring wide_pattern;
  if (!SystemNarrowToWide(pattern, &wide_pattern)) return 0;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide_pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    std::string name;
    if (!WideToSystemNarrow(found.cFileName, &name) || !IsStagedNameOf(name, base, true)) continue;
    // Only a plain file: a folder or a link of that name is not ours.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    std::wstring wide;
    std::string full = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + name;
    if (SystemNarrowToWide(full, &wide) && DeleteFileW(wide.c_str())) ++removed;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return removed;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
  StagedFile staged;
  if (!staged.Open(path, error)) return false;
  staged.Write(bytes);
  return staged.Finish(error) && staged.Commit(error);
}

StagedFile::StagedFile() = default;

StagedFile::~StagedFile() { Abort(); }

void StagedFile::Fail(const char* step, const std::string& path, int err) {
  if (error_.empty()) error_ = Describe(step, path, static_cast<DWORD>(err));
}

bool StagedFile::Open(const std::string& path, FileError* error) {
  error->kind = FileError::Kind::kIo;
  return Open(path, &error->text);
}

bool StagedFile::Commit(FileError* error, FolderSync sync) {
  error->kind = FileError::Kind::kIo;
  return Commit(&error->text, sync);
}

bool StagedFile::Open(const std::string& path, std::string* error) {
  Abort();
  target_ = path;
  exists_ = false;
  size_ = 0;
  error_.clear();
  std::wstring wide_target;
  if (!WideName(path, &wide_target, error)) return false;

  DWORD attributes = GetFileAttributesW(wide_target.c_str());
  exists_ = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists_) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      *error = Describe("cannot replace", target_, ERROR_DIRECTORY);
      return false;
    }
    // ReplaceFileW would put a writable file in place of a read-only one;
    // an output made read-only must refuse the write.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      *error = Describe("cannot write", target_, ERROR_ACCESS_DENIED);
      return false;
    }
  }

  std::wstring wide_temp;
  DWORD code = 0;
  HANDLE h = CreateTemporaryBeside(target_, &temp_, &wide_temp, &code);
  if (h == INVALID_HANDLE_VALUE) {
    *error = Describe("cannot create a file in", FolderOfPath(target_), code);
    return false;
  }
  kind_ = Kind::kTemporary;
  handle_ = h;
  if (exists_) StartComparison();
  return true;
}

// The old output is read in step with the writes, so that a run that makes
// the same bytes again can leave it alone without a second pass over both
// files. It is opened sharing everything, so that it keeps no reader or
// writer out, and closed at the first difference or at Finish.
void StagedFile::StartComparison() {
  std::wstring wide;
  if (!SystemNarrowToWide(target_, &wide)) return;
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) old_handle_ = h;
}

void StagedFile::CompareWithOld(std::string_view bytes) {
  if (old_handle_ == nullptr) return;
  char chunk[65536];
  uint64_t offset = size_;
  while (!bytes.empty()) {
    const DWORD want =
        bytes.size() < sizeof chunk ? static_cast<DWORD>(bytes.size()) : sizeof chunk;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // A failed read, or an old file that ends sooner, is a difference like
    // any other: the output is then replaced as always.
    if (!ReadFile(static_cast<HANDLE>(old_handle_), chunk, want, &got, &at) || got == 0 ||
        std::memcmp(chunk, bytes.data(), got) != 0) {
      EndComparison();
      return;
    }
    bytes.remove_prefix(got);
    offset += got;
  }
}

void StagedFile::EndComparison() {
  if (old_handle_ != nullptr) CloseHandle(static_cast<HANDLE>(old_handle_));
  old_handle_ = nullptr;
}

bool StagedFile::Write(std::string_view bytes) {
  if (!error_.empty() || kind_ == Kind::kNone || finished_) return false;
  CompareWithOld(bytes);
  DWORD code = 0;
  if (!WriteAt(static_cast<HANDLE>(handle_), size_, bytes.data(), bytes.size(), &code)) {
    Fail("cannot write", temp_, static_cast<int>(code));
    return false;
  }
  size_ += bytes.size();
  return true;
}

bool StagedFile::WriteCopy(uint64_t offset, uint64_t length) {
  if (!error_.empty() || kind_ == Kind::kNone || finished_) return false;
  if (offset > size_ || length > size_ - offset) {
    Fail("cannot copy within", temp_, ERROR_INVALID_PARAMETER);
    return false;
  }
  char chunk[65536];
  while (length > 0) {
    DWORD want = length < sizeof chunk ? static_cast<DWORD>(length) : sizeof chunk;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), chunk, want, &got, &at) || got == 0) {
      DWORD code = got == 0 ? ERROR_HANDLE_EOF : GetLastError();
      Fail("cannot read back", temp_, static_cast<int>(code));
      return false;
    }
    if (!Write(std::string_view(chunk, got))) return false;
    offset += got;
    length -= got;
  }
  return true;
}

bool StagedFile::Finish(std::string* error) {
  if (kind_ == Kind::kNone) {
    *error = error_.empty() ? "nothing is staged" : error_;
    return false;
  }
  // Every byte matched; the old file must also end where the new one does,
  // and still be the file named by the output (not one put there since).
  if (old_handle_ != nullptr && error_.empty()) {
    BY_HANDLE_FILE_INFORMATION old_info, now_info;
    std::wstring wide;
    HANDLE now = INVALID_HANDLE_VALUE;
    if (SystemNarrowToWide(target_, &wide)) {
      now = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    unchanged_ =
        now != INVALID_HANDLE_VALUE &&
        GetFileInformationByHandle(static_cast<HANDLE>(old_handle_), &old_info) &&
        GetFileInformationByHandle(now, &now_info) &&
        old_info.dwVolumeSerialNumber == now_info.dwVolumeSerialNumber &&
        old_info.nFileIndexHigh == now_info.nFileIndexHigh &&
        old_info.nFileIndexLow == now_info.nFileIndexLow &&
        ((static_cast<uint64_t>(old_info.nFileSizeHigh) << 32) | old_info.nFileSizeLow) == size_;
    if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
  }
  EndComparison();
  // A copy of what the output already holds is not going to be put in
  // place: its flush is left to Commit, which makes it should the caller
  // put the file in place all the same.
  if (error_.empty() && !finished_ && !unchanged_ && !SyncAndClose()) {
    Fail("cannot flush", temp_, static_cast<int>(GetLastError()));
  }
  if (!error_.empty()) {
    *error = error_;
    Abort();
    return false;
  }
  finished_ = true;
  return true;
}

bool StagedFile::SyncAndClose() {
  if (handle_ == nullptr) return true;
  HANDLE h = static_cast<HANDLE>(handle_);
  bool ok = FlushFileBuffers(h) != 0;
  DWORD code = ok ? ERROR_SUCCESS : GetLastError();
  if (!CloseHandle(h) && ok) {
    ok = false;
    code = GetLastError();
  }
  handle_ = nullptr;
  SetLastError(code);
  return ok;
}

bool StagedFile::Commit(std::string* error, FolderSync sync) {
  if (!finished_ && !Finish(error)) return false;
  if (kind_ != Kind::kTemporary) {
    *error = "nothing is staged";
    return false;
  }
  if (!SyncAndClose()) {
    *error = Describe("cannot flush", temp_, GetLastError());
    Abort();
    return false;
  }
  if (!CommitTemporary(error, sync)) return false;
  kind_ = Kind::kNone;
  return true;
}

// Each rename above is written through (MOVEFILE_WRITE_THROUGH, and
// ReplaceFileW's own journaling): there is no folder to sync afterwards.
bool StagedFile::SyncFolderOf(const std::string&, std::string*) { return true; }

bool StagedFile::CommitTemporary(std::string* error, FolderSync) {
  std::wstring wide_temp, wide_target, wide_backup;
  if (!WideName(temp_, &wide_temp, error) || !WideName(target_, &wide_target, error)) return false;
  std::string backup = TemporaryName(target_, 0);
  if (!WideName(backup, &wide_backup, error)) return false;

  DWORD code = ERROR_SUCCESS;
  for (DWORD waited = 0;; waited += kRetryStepMilliseconds) {
    // Whether the output exists is asked anew each time: a new output may
    // have appeared, or the old one gone, since Open.
    if (GetFileAttributesW(wide_target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      code = ReplaceExisting(wide_temp, wide_target, wide_backup);
    } else if (MoveFileExW(wide_temp.c_str(), wide_target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = ERROR_SUCCESS;
    } else {
      code = GetLastError();
    }
    if (code == ERROR_SUCCESS) {
      temp_.clear();
      return true;
    }
    if (!IsHeldByReader(code) || waited >= static_cast<DWORD>(kReplaceRetryMilliseconds)) break;
    Sleep(kRetryStepMilliseconds);
  }
  *error = Describe("cannot replace", target_, code);
  return false;
}

void StagedFile::Abort() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (!temp_.empty()) {
    std::wstring wide;
    if (SystemNarrowToWide(temp_, &wide)) DeleteFileW(wide.c_str());
  }
  temp_.clear();
  held_.clear();
  EndComparison();
  unchanged_ = false;
  kind_ = Kind::kNone;
  finished_ = false;
  sync_at_finish_ = true;
}

}  // namespace base
