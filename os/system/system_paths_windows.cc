#include <windows.h>
// The shell headers build on windows.h.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "os/system/system_paths.h"
#include "os/system/windows_text.h"
#include "text/utf.h"

namespace base {

const char kPathSeparator = '\\';
const bool kSettingsInSystemFolder = false;

namespace {

// What a wide path yields when the folder API itself fails.
constexpr char kFallbackProgramData[] = "C:\\ProgramData";

}  // namespace

std::string FolderOfPath(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  // "C:\hostcfg.exe" lives in "C:\", not in "C:".
  if (sep == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, sep);
}

bool ExecutableFolder(std::string* folder) {
  // GetModuleFileNameW cuts the name silently when the buffer is short; the
  // buffer grows until the whole name fits (long paths may pass MAX_PATH).
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return false;
    if (n < buffer.size()) {
      std::string exe;
      if (!WideToSystemNarrow(std::wstring(buffer.data(), n), &exe)) return false;
      *folder = FolderOfPath(exe);
      return true;
    }
    if (buffer.size() >= 32768) return false;  // the longest path Windows has
    buffer.resize(buffer.size() * 2);
  }
}

bool CurrentFolder(std::string* folder) {
  DWORD need = GetCurrentDirectoryW(0, nullptr);
  if (need == 0) return false;
  std::vector<wchar_t> buffer(need);
  DWORD n = GetCurrentDirectoryW(need, buffer.data());
  if (n == 0 || n >= need) return false;
  return WideToSystemNarrow(std::wstring(buffer.data(), n), folder);
}

std::string SystemSettingsFolder() {
  std::string program_data = kFallbackProgramData;
  PWSTR wide = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &wide) == S_OK) {
    std::string narrow;
    if (WideToSystemNarrow(wide, &narrow)) program_data = narrow;
  }
  CoTaskMemFree(wide);
  return JoinPath(program_data, "hostcfg");
}

std::vector<std::string> ArgumentsAsUtf8() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const std::wstring argument(wide[i]);
    arguments.push_back(Utf16ToUtf8(std::u16string(argument.begin(), argument.end())));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace base
