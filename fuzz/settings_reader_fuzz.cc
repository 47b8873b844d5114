// The settings reader on any file bytes, section, key and capacity: no read
// outside the loaded file or the destination, and every answer within the
// contract: a NUL-terminated text of the returned length, at most capacity - 1
// bytes, that is either the default or bytes the file holds.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfg_reader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The reader loads from a path; a memory file keeps each run off the disk.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes) {
    fd_ = memfd_create("settings", MFD_CLOEXEC);
    Check(fd_ >= 0);
    Check(write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { close(fd_); }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 300);
  const std::string section = input.ConsumeRandomLengthString(16);
  const std::string key = input.ConsumeRandomLengthString(16);
  const std::string fallback = input.ConsumeRandomLengthString(16);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  MemoryFile file(bytes);
  CCfgReader reader;
  Check(reader.Load(file.path().c_str()) == 0);
  Check(reader.IsLoaded() == 1);

  // Exactly `capacity` bytes, so the sanitizer sees a write past the end.
  std::vector<char> dest(capacity, '\x7f');
  const int32_t n =
      reader.GetString(section.c_str(), key.c_str(), dest.data(), capacity, fallback.c_str());
  if (capacity == 0) {
    Check(n == 0);
    return 0;
  }
  Check(n >= 0 && static_cast<uint32_t>(n) < capacity);
  Check(dest[n] == '\0' && std::strlen(dest.data()) == static_cast<size_t>(n));
  const std::string value(dest.data(), static_cast<size_t>(n));
  const std::string cut_default = fallback.substr(0, fallback.find('\0')).substr(0, capacity - 1);
  Check(value == cut_default || (n > 0 && bytes.find(value) != std::string::npos));

  reader.Unload();
  Check(reader.IsLoaded() == 0);
  return 0;
}
