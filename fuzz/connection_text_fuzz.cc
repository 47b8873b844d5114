// Holds that the login text reads back exactly what it was built from: for
// any four values (server, database, user, password), parsing the text that
// the database layer builds gives the same four values, and a provider the
// client serves. Any text at all may be parsed without harm.
//
// The values are bytes of the default code page (GBK), as settings files
// hold them; the client compares them after the same conversion to UTF-16.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db/connection_text.h"
#include "odbc/odbc_connection_text.h"
#include "os/system/code_page.h"

namespace {

// The longest value a settings lookup can bring is 127 bytes; go well past
// it, since the text rules have no limit of their own.
constexpr size_t kMaxValue = 400;

void CheckRoundTrip(FuzzedDataProvider& data) {
  const std::string server = data.ConsumeRandomLengthString(kMaxValue);
  const std::string database = data.ConsumeRandomLengthString(kMaxValue);
  const std::string user = data.ConsumeRandomLengthString(kMaxValue);
  const std::string password = data.ConsumeRemainingBytesAsString();

  const std::string text = db::BuildConnectionText(server, database, user, password);
  odbc::ConnectionParts parts;
  std::string error;
  if (!odbc::ParseConnectionText(base::AnsiToWide(text), &parts, &error)) std::abort();
  if (!parts.has_provider || !odbc::IsSupportedProvider(parts.provider)) std::abort();
  if (parts.data_source != base::AnsiToWide(server)) std::abort();
  if (parts.initial_catalog != base::AnsiToWide(database)) std::abort();
  if (parts.user_id != base::AnsiToWide(user)) std::abort();
  if (parts.password != base::AnsiToWide(password)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // Any text: the parser must end, and either fail or give parts.
  {
    odbc::ConnectionParts parts;
    std::string error;
    odbc::ParseConnectionText(
        base::AnsiToWide(std::string(reinterpret_cast<const char*>(bytes), size)), &parts, &error);
  }
  FuzzedDataProvider data(bytes, size);
  CheckRoundTrip(data);
  return 0;
}
