#include "app/template_render.h"

#include <cstdio>

#include "base/console.h"
#include "base/regular_file.h"
#include "base/safe_file.h"

namespace {

// Reads the whole file; false when it cannot be opened, is not a regular
// file (a FIFO would block, a device never end) or a read fails, so that a
// template cut short by an I/O error is never rendered.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  return base::ReadRegularFile(path, bytes) == base::ReadStatus::kOk;
}

}  // namespace

std::string ApplyReplacements(const std::string& text,
                              const std::vector<Replacement>& replacements) {
  std::string current = text;
  for (const Replacement& r : replacements) {
    const std::string& placeholder = r.first;
    if (placeholder.empty()) continue;
    size_t at = current.find(placeholder);
    if (at == std::string::npos) continue;
    // One pass that copies into a new text: the search goes on behind each
    // occurrence in the old text, so inserted values are never searched and
    // the work stays linear in the size of the text.
    // Count first, so the new text is one allocation of its exact size: the
    // values can be tens of megabytes, and growing by doubling would hold up
    // to twice that while copying.
    size_t count = 0;
    for (size_t p = at; p != std::string::npos;
         p = current.find(placeholder, p + placeholder.size())) {
      ++count;
    }
    std::string next;
    next.reserve(current.size() - count * placeholder.size() + count * r.second.size());
    size_t from = 0;
    while (at != std::string::npos) {
      next.append(current, from, at - from);
      next.append(r.second);
      from = at + placeholder.size();
      at = current.find(placeholder, from);
    }
    next.append(current, from, std::string::npos);
    current.swap(next);
  }
  return current;
}

RenderStep StageTemplateFile(const std::string& template_path, const std::string& output_path,
                             const std::vector<Replacement>& replacements,
                             base::StagedFile* staged, base::FileError* error) {
  std::string text;
  if (!ReadWholeFile(template_path, &text)) return RenderStep::kTemplateUnreadable;
  text = ApplyReplacements(text, replacements);
  return StageTextFile(output_path, text, staged, error) ? RenderStep::kDone
                                                          : RenderStep::kOutputUnwritable;
}

bool StageTextFile(const std::string& path, const std::string& text, base::StagedFile* staged,
                   base::FileError* error) {
  if (!staged->Open(path, error)) return false;
  staged->Write(text);
  if (!staged->Finish(&error->text)) {
    error->kind = base::FileError::Kind::kIo;
    return false;
  }
  return true;
}

int RenderTemplateFile(const std::string& template_path, const std::string& output_path,
                       const std::vector<Replacement>& replacements,
                       const char* read_failure_message, const char* create_failure_message,
                       base::FileError* error) {
  base::FileError ignored;
  if (error == nullptr) error = &ignored;
  base::StagedFile staged;
  switch (StageTemplateFile(template_path, output_path, replacements, &staged, error)) {
    case RenderStep::kTemplateUnreadable:
      base::PrintLine(stderr, read_failure_message);
      return 0;
    case RenderStep::kOutputUnwritable:
      base::PrintLine(stdout, create_failure_message);
      return 0;
    case RenderStep::kDone:
      break;
  }
  if (!staged.Commit(error)) {
    base::PrintLine(stdout, create_failure_message);
    return 0;
  }
  return 1;
}

int WriteTextFile(const std::string& path, const std::string& text) {
  std::string error;
  return base::ReplaceFile(path, text, &error) ? 1 : 0;
}
