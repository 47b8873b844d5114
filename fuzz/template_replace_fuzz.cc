// The template replacement against the plainest reading of its rule: per
// pair, left to right, each occurrence replaced and the scan going on behind
// it, later pairs working on the text the earlier ones left.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "job/template_render.h"

namespace {

std::string ReplaceOneByOne(const std::string& text, const job::Replacement& pair) {
  const std::string& placeholder = pair.first;
  if (placeholder.empty()) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, placeholder.size(), placeholder) == 0) {
      out += pair.second;
      i += placeholder.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Short placeholders over a small alphabet make overlaps and values that
  // hold placeholders common.
  std::vector<job::Replacement> pairs(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (job::Replacement& pair : pairs) {
    pair.first = input.ConsumeRandomLengthString(6);
    pair.second = input.ConsumeRandomLengthString(24);
  }
  const std::string text = input.ConsumeRemainingBytesAsString();

  std::string expected = text;
  for (const job::Replacement& pair : pairs) expected = ReplaceOneByOne(expected, pair);
  if (job::ApplyReplacements(text, pairs) != expected) std::abort();
  return 0;
}
