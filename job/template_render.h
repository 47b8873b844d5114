// Filling in a template: the generators read a template file, put their
// texts in place of fixed placeholders such as "${recordliststr}", and
// write the result out.
//
//   RenderTemplateFile("./squid.conf.template", "./squid.conf",
//                      {{"${recordliststr}", records}}, &error);
#ifndef HOSTCFG_JOB_TEMPLATE_RENDER_H_
#define HOSTCFG_JOB_TEMPLATE_RENDER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/files/safe_file.h"

namespace job {

/// One placeholder, matched byte for byte, and the text put in its place.
using Replacement = std::pair<std::string, std::string>;

/// Puts each placeholder's value in place of its every occurrence in `text`,
/// pair by pair in the list's order. Each pair is one left-to-right pass over
/// the text as the earlier pairs left it, so a later pair also acts inside
/// earlier values, but a value is never searched by its own pair. An empty
/// placeholder changes nothing.
std::string ApplyReplacements(const std::string& text,
                              const std::vector<Replacement>& replacements);

/// Which step of rendering a template file failed, if any.
enum class RenderResult {
  kWritten,             // the output holds the rendered text (a dry run: would)
  kUnchanged,           // the output already held the rendered text; not replaced
  kTemplateUnreadable,  // the template cannot be opened or read; nothing written
  kOutputNotWritten,    // the output cannot be written; the old one is as it was
};

/// How RenderTemplateFile goes about it.
struct RenderOptions {
  /// Everything but putting the output in place: it is staged, written and
  /// compared, then dropped.
  bool dry_run = false;
  /// When given, receives the rendered text (for a dry run's diff).
  std::string* rendered = nullptr;
};

/// Reads the whole template at `template_path` as raw bytes, applies
/// `replacements` and puts the result in place of `output_path` as
/// base::StagedFile does (the old output stays whole on any failure). An
/// output that already holds exactly the rendered bytes is left as it is
/// (kUnchanged), so its readers see no new file.
/// Prints nothing: the caller reports the step that failed.
/// When `error` is given it receives why the output could not be written.
RenderResult RenderTemplateFile(const std::string& template_path, const std::string& output_path,
                                const std::vector<Replacement>& replacements,
                                base::FileError* error = nullptr,
                                const RenderOptions& options = RenderOptions());

/// Reads the whole template at `path` as raw bytes into `bytes`. False when
/// it cannot be opened or a read fails part-way, so that a template cut short
/// is never rendered; `bytes` is then to be dropped.
bool ReadTemplateFile(const std::string& path, std::string* bytes);

/// `text` cut at each occurrence of `placeholder`, found left to right
/// without overlap: the value goes between each two pieces, so there is one
/// piece more than there are occurrences. Joining the pieces with a value
/// gives what ApplyReplacements gives for that one pair. An empty placeholder
/// leaves the text whole.
std::vector<std::string_view> SplitAtPlaceholder(std::string_view text,
                                                 std::string_view placeholder);

/// Makes the file at `path` hold exactly the bytes of `text`, replacing it
/// whole: 1 when written, 0 when it cannot be (the old file, if any, is then
/// as it was). Prints nothing.
int WriteTextFile(const std::string& path, const std::string& text);

}  // namespace job

#endif  // HOSTCFG_JOB_TEMPLATE_RENDER_H_
