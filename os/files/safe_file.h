// Replacing a file so that a reader never sees it half-written and a failed
// write never costs the old contents.
//
//   base::StagedFile staged;
//   std::string error;
//   if (!staged.Open("squid.conf", &error)) ...
//   staged.Write(head);           // as often as needed; failures are kept
//   staged.Write(lines);
//   if (!staged.Finish(&error)) ...   // every byte written and synced
//   if (!staged.Commit(&error)) ...   // renamed over the output
//
// The bytes go to a temporary file in the output's own folder, which is
// flushed, synced and then renamed over the output; the folder is synced
// after the rename so the new name survives a crash. On Windows the rename is
// ReplaceFileW over an existing output (which keeps its attributes and
// security) and MoveFileExW with write-through for a new one; a reader that
// holds the output open without FILE_SHARE_DELETE delays the replacement,
// which is tried again for kReplaceRetryMilliseconds before it fails with the
// old output intact. Finish and Commit are
// apart so that a job with two outputs can have both fully written before
// either is renamed. ReplaceFile does all of it for one text.
#ifndef HOSTCFG_OS_FILES_SAFE_FILE_H_
#define HOSTCFG_OS_FILES_SAFE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The system headers of Windows name ReplaceFile as a macro for
// ReplaceFileA/W. A file that includes them first has it taken away here, so
// that base::ReplaceFile keeps its name.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

struct stat;

namespace base {

/// On Windows, how long a replacement blocked by a reader of the output is
/// tried again. A web server reads its configuration in well under a second;
/// a reader that holds it longer is holding it open, and waiting longer would
/// only delay the failure that leaves the old file in place.
constexpr int kReplaceRetryMilliseconds = 2000;

/// Why an output could not be staged or put in place: the kind for the
/// caller to act on, the text (path and system reason) for the operator.
struct FileError {
  enum class Kind {
    kIo,             // the system refused a step (the text says which)
    kUntrustedLink,  // a link in a shared folder owned by someone else
  };
  Kind kind = Kind::kIo;
  std::string text;
};

/// Makes `path` hold exactly `bytes`. True when every byte was written,
/// flushed and synced and the file is in place.
///
/// An existing output keeps its permission bits, and its owner and group
/// where the process may set them. A symbolic link stays a link: the file it
/// points to is replaced. An output that exists but may not be written, or
/// that is a folder, is a failure. Where the rename cannot work because the
/// output is a mount point of its own (EBUSY, EXDEV), or the folder takes no
/// new file while the output itself may be written, the bytes are written in
/// place, checked, and the old bytes put back if that write fails.
///
/// False, with the reason in `error`, on any failure; the temporary file is
/// then gone and the old output (or its absence) is as it was. The one
/// exception is a failed sync of the folder after the rename: the new file is
/// then in place, but may not survive a crash, and the call still fails.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error);

/// A new version of one file, written piece by piece and put in place whole
/// (the rules of ReplaceFile). Destroyed before Commit, it removes what it
/// staged and leaves the output as it was.
///
/// Links: in a sticky folder that everyone may write to (such as /tmp), a
/// link is followed only when it belongs to this process's user or to the
/// folder's owner, as the kernel itself rules for such folders; any other
/// link there may have been planted to redirect the write, and the output is
/// refused (FileError::Kind::kUntrustedLink).
///
/// Writing in place (where no temporary file can be made or renamed) is done
/// only while this process holds a RunLock (os/process/run_lock.h): it is not
/// atomic, and two writers at once would interleave their bytes. Without the
/// lock such an output is refused.
///
/// Signals: while a temporary file exists, SIGTERM, SIGINT and SIGHUP remove
/// it before the process ends with the signal as before (a disposition the
/// program set itself, or an ignored signal, is left as it is). During an
/// in-place write they wait until the write is done.
class StagedFile {
 public:
  StagedFile();
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  /// Starts a new version of `path`. False, with the reason in `error`, when
  /// the output cannot be replaced (a folder, not writable, no folder); the
  /// output is then untouched.
  bool Open(const std::string& path, std::string* error);
  bool Open(const std::string& path, FileError* error);

  /// Appends `bytes`. False once any write has failed; the first failure is
  /// kept and reported by Finish.
  bool Write(std::string_view bytes);

  /// Appends a copy of `length` bytes of what was already written, from
  /// `offset`, so a text repeated in the output need not be held twice.
  bool WriteCopy(uint64_t offset, uint64_t length);

  /// How many bytes have been written so far.
  uint64_t size() const { return size_; }

  /// True once Finish has succeeded, until Abort.
  bool finished() const { return finished_; }

  /// The file that is replaced (links followed where the platform follows
  /// them): its folder is the one a deferred folder sync must sync.
  const std::string& target() const { return target_; }

  /// The temporary file that holds the staged bytes while there is one (an
  /// output replaced by rename), so that a checker can read it before it is
  /// put in place; empty otherwise.
  const std::string& staged_path() const { return temp_; }

  /// The staged bytes of an output that is written where it stands (no
  /// temporary file could be made, or it is a device or pipe); empty
  /// otherwise.
  std::string_view held_bytes() const { return held_; }

  /// Tells Finish that this version is staged to be looked at (a dry run),
  /// not put in place: it need not be made durable, which for a large
  /// output is the dearest step. A Commit all the same makes it durable
  /// first. (On Windows Finish flushes all the same: it closes the file so
  /// that others may read it.)
  void SkipSyncAtFinish() { sync_at_finish_ = false; }

  /// Makes every byte written so far durable, without putting the file in
  /// place. False, with the first failure in `error`, when a write or the
  /// sync failed; the staged bytes are then removed.
  bool Finish(std::string* error);

  /// After a successful Finish: true when the output is a regular file that
  /// already holds exactly the staged bytes (the same file as at Open), so
  /// that putting the new one in place would change nothing. The bytes are
  /// compared with the old file as they are written, chunk by chunk, and the
  /// comparison stops at the first difference: it needs no second pass over
  /// either file. A device or pipe, or an output that cannot be read, is
  /// never unchanged.
  bool unchanged() const { return finished_ && unchanged_; }

  /// Whether Commit syncs the output's folder after the rename itself, or
  /// leaves it to the caller, who renames several outputs and then syncs
  /// their folder once with SyncFolderOf.
  enum class FolderSync { kNow, kByCaller };

  /// Puts the finished file in place of the output. False, with the reason in
  /// `error`, when it cannot; the old output is then as it was (but for a
  /// failed sync of the folder after the rename, as with ReplaceFile). With
  /// FolderSync::kByCaller the new name is not yet durable when this returns
  /// true: the caller must call SyncFolderOf(target()) before it reports the
  /// output as written.
  bool Commit(std::string* error, FolderSync sync = FolderSync::kNow);
  bool Commit(FileError* error, FolderSync sync = FolderSync::kNow);

  /// Makes the names in the folder of `path` durable (the renames done in
  /// it). A file system that cannot sync folders, or a folder that may be
  /// written but not listed, is no failure. Nothing to do on Windows, where
  /// each rename is written through.
  static bool SyncFolderOf(const std::string& path, std::string* error);

  /// Removes what was staged; the output stays as it was. Done by the
  /// destructor unless Commit succeeded.
  void Abort();

 private:
  enum class Kind { kNone, kTemporary, kInPlace, kSpecial };

  void Fail(const char* step, const std::string& path, int err);
  bool CreateTemporary(const struct stat* existing, FileError* error);
  bool CommitTemporary(std::string* error, FolderSync sync);
  bool CommitInPlaceFromTemporary(std::string* error);
  void StartComparison();
  void CompareWithOld(std::string_view bytes);
  void EndComparison();
  void ReleaseClaim();
  bool SyncAndClose();
  void EndWrites();  // POSIX: the writes are over (the file-size signal)

  Kind kind_ = Kind::kNone;
  std::string target_;  // the file that is replaced, links followed
  std::string temp_;    // the temporary file beside it (kTemporary)
  int fd_ = -1;         // POSIX: the temporary file while it is written
  int claim_fd_ = -1;   // POSIX: holds the temporary file's claim until it is gone
  [[maybe_unused]] void* handle_ = nullptr;  // Windows: the temporary file's handle while written
  int live_slot_ = -1;                       // the temporary file's entry in the signal-time list
  bool exists_ = false;
  bool finished_ = false;
  bool ignores_file_size_signal_ = false;  // POSIX: from the first write to Finish or Abort
  uint64_t size_ = 0;
  // Where no temporary file can be made beside the output, or the output is a
  // device or pipe, the bytes are held here and written where it stands.
  std::string held_;
  std::string error_;  // the first failure, empty while all is well
  // The old output, read alongside the writes while every byte so far has
  // matched it; closed at the first difference.
  int old_fd_ = -1;                              // POSIX
  [[maybe_unused]] void* old_handle_ = nullptr;  // Windows
  bool unchanged_ = false;                       // set by Finish
  bool sync_at_finish_ = true;
};

/// Removes the temporary files that earlier runs left beside `path` (links
/// followed as StagedFile follows them): regular files with a staged name of
/// that output (os/files/staged_name.h), and nothing else, so that an
/// operator's ".squid.conf.backup" or an editor's swap file is never taken.
/// Only a file that can be proven abandoned goes. On POSIX a run holds an
/// flock on each file it stages until the file is gone, and only a file no
/// live run holds is removed (or, where that cannot be told, one unchanged
/// for a day, longer than any run lasts): a run that lost the folder's lock
/// keeps its files. On Windows a file being written is open without sharing
/// and cannot be removed, and the lock file cannot be removed while a run
/// holds it open, so no second run sweeps beside a live one. Meant to run
/// under the RunLock of the folder. Gives how many were removed; failures
/// to remove are skipped.
int RemoveStaleTemporaries(const std::string& path);

/// The system calls through which ReplaceFile writes on POSIX, so a test can
/// make one of them fail. The real calls by default. The Windows build
/// writes through its own calls and defines none of these.
struct FileOps {
  long (*write)(int fd, const void* buf, size_t count);  // the result of write(2)
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};

/// The real system calls.
FileOps RealFileOps();

/// Makes ReplaceFile use `ops` until the object goes out of scope.
class ScopedFileOpsForTesting {
 public:
  explicit ScopedFileOpsForTesting(const FileOps& ops);
  ~ScopedFileOpsForTesting();
  ScopedFileOpsForTesting(const ScopedFileOpsForTesting&) = delete;
  ScopedFileOpsForTesting& operator=(const ScopedFileOpsForTesting&) = delete;

 private:
  FileOps saved_;
};

}  // namespace base

#endif  // HOSTCFG_OS_FILES_SAFE_FILE_H_
