// A scratch folder that is the current directory for one test, with helpers
// to write and read its files; used by the generator tests, which run the
// generators in-process against the scripted client.
#ifndef HOSTCFG_DRIVER_GENERATOR_TEST_UTIL_H_
#define HOSTCFG_DRIVER_GENERATOR_TEST_UTIL_H_

#include <string>

#include "platform/deployment.h"

namespace testutil {

class ScratchDirectory {
 public:
  /// Makes a new folder and changes into it; the deployment settings of the
  /// run are saved and restored with the old directory.
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const;
  /// The file's bytes, or "<missing>" when it cannot be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string path_;
  std::string old_cwd_;
  platform::Deployment old_deployment_;
};

}  // namespace testutil

#endif  // HOSTCFG_DRIVER_GENERATOR_TEST_UTIL_H_
