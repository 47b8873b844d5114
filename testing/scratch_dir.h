// Scratch folders for unit tests that need real files: a temporary folder
// removed with everything in it (even files a test made read-only), and a
// variant that is also the current directory while it lives.
#ifndef HOSTCFG_TESTING_SCRATCH_DIR_H_
#define HOSTCFG_TESTING_SCRATCH_DIR_H_

#include <string>
#include <vector>

#include "job/deployment.h"

namespace testutil {

/// Writes exactly `bytes` to `path`, creating or truncating it.
void WriteFile(const std::string& path, const std::string& bytes);
/// The bytes of the file at `path`, or "<missing>" when it cannot be read.
std::string ReadFile(const std::string& path);

class TempDir {
 public:
#ifdef _WIN32
  static constexpr char kSeparator[] = "\\";
#else
  static constexpr char kSeparator[] = "/";
#endif

  TempDir();
  virtual ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + kSeparator + name; }
  /// Writes the file `name` in the folder and gives its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const { return ReadFile(Path(name)); }
  /// True when `name` exists, also as a dangling link.
  bool Exists(const std::string& name) const;
  /// The names in the folder but . and .., sorted: a test sees from them
  /// that nothing staged or temporary was left behind.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

/// A TempDir that is the current directory while it lives. The deployment
/// settings of the run are saved and restored with the old directory, so a
/// test may change them freely.
class ScratchDirectory : public TempDir {
 public:
  ScratchDirectory();
  ~ScratchDirectory() override;

 private:
  std::string old_cwd_;
  job::Deployment old_deployment_;
};

}  // namespace testutil

#endif  // HOSTCFG_TESTING_SCRATCH_DIR_H_
