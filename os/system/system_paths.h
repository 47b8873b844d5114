// Where the tool finds its own files: the folder of the running executable,
// the current folder, and the folder of system-wide settings. Paths are byte
// strings in the system's narrow encoding, as the C library's fopen takes
// them.
#ifndef HOSTCFG_OS_SYSTEM_SYSTEM_PATHS_H_
#define HOSTCFG_OS_SYSTEM_SYSTEM_PATHS_H_

#include <string>
#include <vector>

namespace base {

/// The separator that paths built by the tool use ('/' on POSIX, '\' on
/// Windows; both read fine where they are opened, the native one reads
/// better in a message).
extern const char kPathSeparator;

/// `folder` and `name` joined with kPathSeparator; `name` alone when `folder`
/// is empty.
std::string JoinPath(const std::string& folder, const std::string& name);

/// The folder part of `path`: "." when it names no folder, the root itself
/// for a file in the root ("/", or "C:\" on Windows). Both separators count
/// on Windows.
std::string FolderOfPath(const std::string& path);

/// The folder that holds the running executable. False when the system
/// cannot say; `folder` is then unchanged.
bool ExecutableFolder(std::string* folder);

/// The current folder, of any length. False when it cannot be found (removed,
/// or a component no longer readable); `folder` is then unchanged.
bool CurrentFolder(std::string* folder);

/// True where an installed tool reads its own settings (deploy.cfg) from
/// SystemSettingsFolder() when there are none beside the executable (POSIX:
/// a package puts the tool in /usr/sbin and its settings under /etc). False
/// on Windows, where they always lie beside the executable.
extern const bool kSettingsInSystemFolder;

/// The folder of system-wide settings of the tool: /etc/hostcfg on POSIX,
/// hostcfg under the common application data folder (%ProgramData%) on
/// Windows.
std::string SystemSettingsFolder();

/// The arguments of the running process (the program's name first) in
/// UTF-8, where the system hands them to main in a form that may lose
/// characters: on Windows main gets the ANSI code page, which has no room
/// for most Unicode dashes, so they come from the wide command line. Empty
/// where main's arguments are the bytes given (POSIX), or where the system
/// cannot say.
std::vector<std::string> ArgumentsAsUtf8();

}  // namespace base

#endif  // HOSTCFG_OS_SYSTEM_SYSTEM_PATHS_H_
