#include "job/template_render.h"

#include <cstdio>
#include <utility>

#include "os/files/regular_file.h"
#include "os/files/safe_file.h"

namespace job {

bool ReadTemplateFile(const std::string& path, std::string* bytes) {
  // Only a regular file: a FIFO would block, a device never end.
  return base::ReadRegularFile(path, bytes) == base::ReadStatus::kOk;
}

std::vector<std::string_view> SplitAtPlaceholder(std::string_view text,
                                                 std::string_view placeholder) {
  std::vector<std::string_view> pieces;
  if (placeholder.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t from = 0;
  for (size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + placeholder.size();
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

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

RenderResult RenderTemplateFile(const std::string& template_path, const std::string& output_path,
                                const std::vector<Replacement>& replacements,
                                base::FileError* error, const RenderOptions& options) {
  std::string text;
  if (!ReadTemplateFile(template_path, &text)) return RenderResult::kTemplateUnreadable;
  base::FileError ignored;
  if (error == nullptr) error = &ignored;
  base::StagedFile staged;
  if (!staged.Open(output_path, error)) return RenderResult::kOutputNotWritten;
  std::string rendered = ApplyReplacements(text, replacements);
  staged.Write(rendered);
  if (options.rendered != nullptr) *options.rendered = std::move(rendered);
  if (!staged.Finish(&error->text)) {
    error->kind = base::FileError::Kind::kIo;
    return RenderResult::kOutputNotWritten;
  }
  // The staged file removes itself when it goes out of scope.
  if (staged.unchanged()) return RenderResult::kUnchanged;
  if (options.dry_run) return RenderResult::kWritten;
  if (!staged.Commit(error)) return RenderResult::kOutputNotWritten;
  return RenderResult::kWritten;
}

int WriteTextFile(const std::string& path, const std::string& text) {
  std::string error;
  return base::ReplaceFile(path, text, &error) ? 1 : 0;
}

}  // namespace job
