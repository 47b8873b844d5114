// The copy on Windows: a staged file beside the output that is never put in
// place (Windows' temporary files follow the same naming, and the sweep
// removes one a killed run left).
#include "os/files/safe_file.h"
#include "os/files/scratch_file.h"

namespace base {

struct ScratchFile::State {
  StagedFile staged;
  std::string path;
};

ScratchFile::ScratchFile() : state_(std::make_unique<State>()) {}

ScratchFile::~ScratchFile() = default;  // the staged file removes itself

bool ScratchFile::Create(const std::string& output, std::string* error) {
  if (!state_->staged.Open(output, error)) return false;
  state_->path = state_->staged.staged_path();
  return true;
}

bool ScratchFile::Write(std::string_view bytes) { return state_->staged.Write(bytes); }

bool ScratchFile::Finish(std::string* error) { return state_->staged.Finish(error); }

const std::string& ScratchFile::path() const { return state_->path; }

}  // namespace base
