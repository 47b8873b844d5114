// A copy of some bytes that a helper program reads by name while the object
// lives: the proxy's check reads a configuration that is held in memory, or
// one that names the staged domain.list in place of the output.
//
//   base::ScratchFile copy;
//   if (!copy.Create("./squid.conf", &error)) ...
//   copy.Write(bytes);
//   if (!copy.Finish(&error)) ...
//   RunCommand({squid, "-k", "parse", "-f", copy.path()}, ...);
//
// The file is made beside a given output and named as StagedFile names its
// temporary files (os/files/staged_name.h), so a signal that ends the run removes it
// and the next run's sweep removes it should the run be killed outright;
// nothing is left outside the output's folder. Where that folder takes no
// new file (on Linux), the copy is a file in memory that RunCommand hands
// to the helper, which opens it as /dev/fd/<n>: it has no name on disk and
// ends with the run, however the run ends.
#ifndef HOSTCFG_OS_FILES_SCRATCH_FILE_H_
#define HOSTCFG_OS_FILES_SCRATCH_FILE_H_

#include <memory>
#include <string>
#include <string_view>

namespace base {

class ScratchFile {
 public:
  ScratchFile();
  /// Removes the copy.
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  /// Starts an empty copy beside `output` (links not followed: pass the file
  /// that is replaced). False, with the reason in `error`, when none can be
  /// made.
  bool Create(const std::string& output, std::string* error);

  /// Appends `bytes`. False once any write has failed; the first failure is
  /// kept and reported by Finish.
  bool Write(std::string_view bytes);

  /// Ends the writing. False, with the first failure in `error`.
  bool Finish(std::string* error);

  /// The name a helper opens the copy by.
  const std::string& path() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace base

#endif  // HOSTCFG_OS_FILES_SCRATCH_FILE_H_
