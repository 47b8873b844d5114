// A marker: a small file whose presence is the message, such as a note a
// run leaves in its output folder for the next run. It is made new or not at
// all: never through a link, never by writing into a file that is there
// already, so a name planted in the folder cannot redirect the write.
//
//   std::string error;
//   if (!base::CreateMarker("./.hostcfg.reload-pending", "why\n", &error)) ...
//   if (base::MarkerExists(path)) ...
//   base::RemoveMarker(path, &error);
#ifndef HOSTCFG_OS_FILES_MARKER_FILE_H_
#define HOSTCFG_OS_FILES_MARKER_FILE_H_

#include <string>
#include <string_view>

namespace base {

/// True when anything has the name `path` (a link is not followed: a link
/// of that name counts as the marker).
bool MarkerExists(const std::string& path);

/// What has the name of a marker: nothing, a regular file (the marker as the
/// tool makes it), or something else (a folder, a link, a pipe), which still
/// counts as the marker but is worth telling the operator about, since a
/// folder cannot be removed by the tool and so keeps every run reloading.
enum class MarkerKind { kNone, kFile, kOther };

/// The kind of what has the name `path` (a link not followed); for kOther,
/// `what` (if given) gets a few words that say what it is ("a directory").
MarkerKind InspectMarker(const std::string& path, std::string* what = nullptr);

/// Makes the marker `path` holding `text`, synced with its name. True when
/// it exists afterwards, also when it was there already (it is then left as
/// it is). False, with the reason in `error`, when it cannot be made; nothing
/// is then left of it.
bool CreateMarker(const std::string& path, std::string_view text, std::string* error);

/// Removes the marker `path` (a link of that name itself, never what it
/// points to). True when it is gone, also when there was none.
bool RemoveMarker(const std::string& path, std::string* error);

}  // namespace base

#endif  // HOSTCFG_OS_FILES_MARKER_FILE_H_
