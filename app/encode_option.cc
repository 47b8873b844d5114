#include "app/encode_option.h"

#include <cstring>
#include <string>

#include "cfg/cfg_reader.h"
#include "codec/str_codec.h"
#include "os/console/secret_input.h"
#include "os/system/code_page.h"

namespace app {
namespace {

constexpr char kPrompt[] = "Value to encode (not shown), then Enter:";
// Far above any login; a larger input is a mistake (a file piped in).
constexpr size_t kInputLimit = 4096;
// The settings reader gives a login value at most kValueCapacity - 1 bytes;
// a longer encoded form would be read back cut, as another login.
constexpr size_t kLongestEncoded = kValueCapacity - 1;

// Why `value` (code page bytes) cannot be a db.cfg login, or empty.
std::string Unfit(const std::string& value) {
  if (value.empty()) return "the value is empty (an empty key takes its default)";
  if (std::memchr(value.data(), '\0', value.size()) != nullptr) {
    return "the value holds a zero byte, which ends an encoded text";
  }
  if (value.find_first_of("\r\n") != std::string::npos) {
    return "standard input holds more than one line; give the value alone";
  }
  size_t encoded = CStrCodec::EncodedSize(value.size()) - 1;
  if (encoded > kLongestEncoded) {
    return "the value takes " + std::to_string(value.size()) +
           " bytes in the code page; db.cfg holds at most " +
           std::to_string(2 * (kLongestEncoded / 3)) + " (" + std::to_string(kLongestEncoded) +
           " encoded)";
  }
  return std::string();
}

}  // namespace

bool IsEncodeOption(const char* arg) { return std::strcmp(arg, "--encode") == 0; }

bool EncodeFromInput(std::string* encoded, std::string* why) {
  std::string typed, value;
  if (!base::ReadSecretValue(kPrompt, kInputLimit, &typed, why)) return false;
  bool converted = base::LocaleTextToAnsi(typed, &value, why);
  base::Wipe(&typed);
  if (!converted) return false;
  *why = Unfit(value);
  if (!why->empty()) {
    base::Wipe(&value);
    return false;
  }
  CStrCodec codec;
  codec.EnCodeStr(value, *encoded);
  base::Wipe(&value);
  return true;
}

}  // namespace app
