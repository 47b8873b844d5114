// A SkipReporter for the peer writers' tests: each skipped row becomes one
// line of its field, its problem and its value, in the order reported.
#ifndef HOSTCFG_TESTING_RECORDING_REPORTER_H_
#define HOSTCFG_TESTING_RECORDING_REPORTER_H_

#include <string>
#include <vector>

#include "proxy/binding_syntax.h"
#include "proxy/peer_records.h"

namespace testutil {

class RecordingReporter final : public proxy::SkipReporter {
 public:
  void Skipped(const proxy::SkippedRow& row) override {
    lines.push_back(std::string(row.field) + " " + proxy::DescribeProblem(row.check) + ": " +
                    row.value);
  }
  std::vector<std::string> lines;
};

}  // namespace testutil

#endif  // HOSTCFG_TESTING_RECORDING_REPORTER_H_
