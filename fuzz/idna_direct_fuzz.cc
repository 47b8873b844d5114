// The conversion's own path for ASCII and the common ideographs against the
// library's UTS #46 processing: whatever name the direct path converts, the
// library converts too, to the very same A-labels. The input is the name in
// UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_values.h"
#include "names/idna_direct.h"
#include "names/idna_uts46.h"
#include "text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string name =
      base::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string direct = "unchanged";
  if (!base::DirectALabels(name, &direct)) {
    fuzzing::Check(direct == "unchanged");
    return 0;
  }
  std::string full, error;
  fuzzing::Check(base::Uts46ToALabels(base::SystemUts46Library(), name, &full, &error));
  fuzzing::Check(full == direct);
  fuzzing::Check(fuzzing::IsPrintableToken(direct));
  return 0;
}
