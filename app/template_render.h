// Filling in a template: the generators read a template file, put their
// texts in place of fixed placeholders such as "${recordliststr}", and
// write the result out.
//
//   RenderTemplateFile("./squid.conf.template", "./squid.conf",
//                      {{"${recordliststr}", records}}, read_failed, create_failed);
#ifndef HOSTCFG_APP_TEMPLATE_RENDER_H_
#define HOSTCFG_APP_TEMPLATE_RENDER_H_

#include <string>
#include <utility>
#include <vector>

#include "base/safe_file.h"

/// One placeholder, matched byte for byte, and the text put in its place.
using Replacement = std::pair<std::string, std::string>;

/// Puts each placeholder's value in place of its every occurrence in `text`,
/// pair by pair in the list's order. Each pair is one left-to-right pass over
/// the text as the earlier pairs left it, so a later pair also acts inside
/// earlier values, but a value is never searched by its own pair. An empty
/// placeholder changes nothing.
std::string ApplyReplacements(const std::string& text,
                              const std::vector<Replacement>& replacements);

/// Which step of rendering a template into a file failed.
enum class RenderStep { kDone, kTemplateUnreadable, kOutputUnwritable };

/// Reads the template at `template_path` (a regular file only), applies
/// `replacements` and stages the result for `output_path` in `*staged`:
/// every byte written and synced, not yet in place, so that a generator
/// with two outputs can stage both before it commits either. Prints
/// nothing. On kOutputUnwritable the reason is in `error` and nothing is
/// left staged.
RenderStep StageTemplateFile(const std::string& template_path, const std::string& output_path,
                             const std::vector<Replacement>& replacements,
                             base::StagedFile* staged, base::FileError* error);

/// Stages `text` for `path` as StageTemplateFile does. False, with the
/// reason in `error`, when it cannot be.
bool StageTextFile(const std::string& path, const std::string& text, base::StagedFile* staged,
                   base::FileError* error);

/// Reads the whole template at `template_path` as raw bytes, applies
/// `replacements` and writes the result to `output_path` with WriteTextFile.
/// 1 when the output was written. 0 with `read_failure_message` on standard
/// error when the template cannot be opened or read (nothing is then
/// written), or 0 with `create_failure_message` on standard output when the
/// output cannot be written (the old output is then as it was).
/// When `error` is given it receives why the output could not be written.
int RenderTemplateFile(const std::string& template_path, const std::string& output_path,
                       const std::vector<Replacement>& replacements,
                       const char* read_failure_message, const char* create_failure_message,
                       base::FileError* error = nullptr);

/// Makes the file at `path` hold exactly the bytes of `text`, replacing it
/// whole: 1 when written, 0 when it cannot be (the old file, if any, is then
/// as it was). Prints nothing.
int WriteTextFile(const std::string& path, const std::string& text);

#endif  // HOSTCFG_APP_TEMPLATE_RENDER_H_
