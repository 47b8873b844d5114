#include "app/entry.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/encode_option.h"
#include "app/info_options.h"
#include "app/startup.h"
#include "base/console.h"
#include "codec/str_codec.h"
#include "filter/filter_generator.h"
#include "proxy/proxy_generator.h"

namespace app {

namespace {

constexpr char kFatalMessage[] = "Fatal Error: MFC initialization failed";
constexpr char kShortCommandLine[] = "Not Enough Para!";
constexpr char kOutOfMemory[] = "Out Of Memory: the run was stopped; no output was replaced";

}  // namespace

int ReadMode(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  // Digits beyond the int range keep the value pinned rather than wrapping;
  // any such number is no mode anyway.
  for (; std::isdigit(*p); ++p) {
    if (value <= INT_MAX) value = value * 10 + (*p - '0');
  }
  if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  return static_cast<int>(negative ? -value : value);
}

namespace {

int RunToolOrThrow(int argc, char** argv, const std::string& deployment_path) {
  if (argc >= 2 && HandleInfoOption(argv[1], deployment_path)) return 0;
  std::string error;
  std::vector<std::string> warnings;
  if (!StartPlatform(deployment_path, &error, &warnings)) {
    base::PrintLine(stderr, kFatalMessage);
    base::PrintLine(stderr, error);
    return 1;
  }
  for (const std::string& warning : warnings) base::PrintLine(stderr, warning);
  // --encode needs the symbol order and code page of the settings.
  if (argc >= 2 && IsEncodeOption(argv[1])) return RunEncode();
  if (argc < 3) {
    base::PrintLine(stderr, kShortCommandLine);
    return 0;
  }
  const int mode = ReadMode(argv[1]);
  const std::string host_address = argv[2];
  switch (mode) {
    case 1: {
      CStrCodec codec;  // stateless: the symbol order is the run's
      filter::GenerateFilterConfig(codec);
      break;
    }
    case 2:
      proxy::GenerateProxyConfig(2, host_address, std::string());
      break;
    case 3:
      // Without a peer every domain line would name an empty peer; refuse
      // instead of writing a proxy configuration that cannot work.
      if (argc < 4) {
        base::PrintLine(stderr, kShortCommandLine);
        break;
      }
      proxy::GenerateProxyConfig(3, host_address, argv[3]);
      break;
    default:
      break;  // any other mode does nothing at all
  }
  return 0;
}

}  // namespace

int RunTool(int argc, char** argv, const std::string& deployment_path) {
  // Out of memory anywhere in a run ends it here, as one line and status 1
  // rather than an abort. Nothing half-made is put in place: the staged
  // outputs are removed as the stack unwinds, and the run lock is let go.
  try {
    return RunToolOrThrow(argc, argv, deployment_path);
  } catch (const std::bad_alloc&) {
    base::PrintLine(stderr, kOutOfMemory);
    return 1;
  }
}

}  // namespace app
