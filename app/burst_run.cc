#include "app/burst_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry.h"
#include "app/messages.h"
#include "app/run_summary.h"
#include "job/deployment.h"
#include "os/console/console.h"
#include "os/console/system_log.h"
#include "os/process/burst_merge.h"
#include "os/system/system_paths.h"

namespace app {

namespace {

// A run whose joined run died without a report tries again this often, then
// runs on its own.
constexpr int kMaxJoins = 3;

// The waiting run's lines go to its ticket in pieces of about this size.
constexpr size_t kReportPiece = 64 * 1024;

// The folder whose lock the run takes: the folder of its outputs, named as
// the generators name it.
std::string OutputFolder(int mode) {
  if (mode == 1) return base::FolderOfPath("./IISFILTER.CFG");
  const std::string& folder = job::CurrentDeployment().proxy_folder;
  return base::FolderOfPath(folder.empty() ? std::string("./squid.conf")
                                           : base::JoinPath(folder, "squid.conf"));
}

// What makes two runs one job: runs merge only when the rows one would read
// make the outputs the other was asked for.
std::string JobKey(int mode, char** argv, const job::RunOptions& options,
                   const std::string& deployment_path) {
  std::string key = std::to_string(mode);
  key += '\0';
  key += argv[1];
  key += '\0';
  if (mode == 3) key += argv[2];
  key += '\0';
  key += options.allow_shrink ? "allow-shrink" : "";
  key += '\0';
  key += deployment_path;
  return key;
}

// Keeps the waiting run's lines as they are printed, in the report its
// joined runs read.
class ReportWriter {
 public:
  explicit ReportWriter(base::BurstMerge* burst) : burst_(burst) {
    base::ObservePrintedLines(&ReportWriter::Observe, this);
  }
  ~ReportWriter() { base::ObservePrintedLines(nullptr, nullptr); }
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  /// Adds the exit status and hands the rest of the report over.
  void Finish(int status) {
    base::ObservePrintedLines(nullptr, nullptr);
    if (broken_ || !burst_->ReportWanted()) return;
    buffer_ += "x " + std::to_string(status) + "\n";
    Flush();
  }

 private:
  static void Observe(void* context, bool to_stderr, std::string_view text) {
    static_cast<ReportWriter*>(context)->Add(to_stderr, text);
  }

  void Add(bool to_stderr, std::string_view text) {
    if (broken_) return;
    if (!burst_->ReportWanted()) {
      buffer_.clear();
      return;
    }
    try {
      buffer_ += to_stderr ? "e " : "o ";
      buffer_ += std::to_string(text.size());
      buffer_ += '\n';
      buffer_.append(text.data(), text.size());
      buffer_ += '\n';
    } catch (const std::bad_alloc&) {
      // Out of memory while the run prints that it is: the report cannot be
      // whole, so the joined runs run themselves.
      broken_ = true;
      std::string().swap(buffer_);
      return;
    }
    if (buffer_.size() >= kReportPiece) Flush();
  }

  void Flush() {
    burst_->AppendReport(buffer_);
    buffer_.clear();
  }

  base::BurstMerge* burst_;
  std::string buffer_;
  bool broken_ = false;
};

// A run's report as read: each record handed on as it is complete.
class ReportReader {
 public:
  struct Line {
    bool to_stderr;
    std::string_view text;
  };
  using LineSink = void (*)(void* context, const Line& line);

  ReportReader(LineSink sink, void* context) : sink_(sink), context_(context) {}

  void Take(std::string_view piece) {
    if (bad_) return;
    pending_.append(piece.data(), piece.size());
    size_t at = 0;
    while (!bad_) {
      const size_t end = pending_.find('\n', at);
      if (end == std::string::npos) break;
      const char kind = pending_[at];
      if (end < at + 3 || pending_[at + 1] != ' ' || (kind != 'o' && kind != 'e' && kind != 'x')) {
        bad_ = true;
        break;
      }
      char* number_end = nullptr;
      const std::string number = pending_.substr(at + 2, end - at - 2);
      const unsigned long long value = std::strtoull(number.c_str(), &number_end, 10);
      if (number_end != number.c_str() + number.size()) {
        bad_ = true;
        break;
      }
      if (kind == 'x') {
        status_ = static_cast<int>(value);
        has_status_ = true;
        at = end + 1;
        continue;
      }
      if (pending_.size() < end + 1 + value + 1) break;  // the rest comes next
      if (pending_[end + 1 + value] != '\n' || has_status_) {
        bad_ = true;
        break;
      }
      sink_(context_, {kind == 'e', std::string_view(pending_).substr(end + 1, value)});
      at = end + 1 + value + 1;
    }
    pending_.erase(0, at);
  }

  /// True when the report was read whole and ended with the exit status.
  bool Complete() const { return !bad_ && has_status_ && pending_.empty(); }
  int status() const { return status_; }

 private:
  LineSink sink_;
  void* context_;
  std::string pending_;
  bool bad_ = false;
  bool has_status_ = false;
  int status_ = 0;
};

// What a merged run learns from the lines it prints again, for its log line:
// the result word, and the failure lines (those after the result word, or
// the last line of a run without one).
struct ReplaySummary {
  std::string result;
  std::vector<std::string> after_result;
  std::string last;
};

void Replay(void* context, const ReportReader::Line& line) {
  base::PrintLine(line.to_stderr ? stderr : stdout, line.text);
  auto* summary = static_cast<ReplaySummary*>(context);
  const std::string text(line.text);
  if (summary->result.empty() && !line.to_stderr &&
      (text == MessageText(Message::kWritten1) || text == MessageText(Message::kWritten2) ||
       text == MessageText(Message::kWritten3))) {
    summary->result = text;
  } else if (!summary->result.empty()) {
    summary->after_result.push_back(text);
  }
  summary->last = text;
}

void Ignore(void*, const ReportReader::Line&) {}

// The joined run's report, printed as its lines were, after the line that
// says whose they are. False, with nothing printed, when it left none that
// can be read whole.
bool ReplayReport(base::BurstMerge* burst, int mode, char** argv,
                  std::chrono::steady_clock::time_point start, int* status) {
  ReportReader check(&Ignore, nullptr);
  if (!burst->AwaitReport([&](std::string_view piece) { check.Take(piece); }) ||
      !check.Complete()) {
    return false;
  }
  PrintMessage(Message::kMerged,
               "the rows were read by the run with pid " + std::to_string(burst->joined_pid()));
  ReplaySummary replay;
  ReportReader reader(&Replay, &replay);
  burst->AwaitReport([&](std::string_view piece) { reader.Take(piece); });
  *status = check.status();
  if (job::CurrentDeployment().syslog) {
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    std::vector<std::string> failures = replay.after_result;
    if (replay.result.empty() && !replay.last.empty()) failures = {replay.last};
    const RunSummary summary =
        SummarizeMergedRun(mode, argv[1], mode == 3 ? argv[2] : "", replay.result, failures,
                           burst->joined_pid(), taken.count());
    base::WriteSystemLog(summary.failed ? base::LogLevel::kError : base::LogLevel::kInfo,
                         summary.text.c_str());
  }
  return true;
}

int RunAsWaiting(base::BurstMerge* burst, int argc, char** argv, const job::RunOptions& options,
                 JobRunner run) {
  ReportWriter report(burst);
  const int status = run(argc, argv, options);
  report.Finish(status);
  burst->Publish();
  return status;
}

}  // namespace

int RunInBurst(int argc, char** argv, const job::RunOptions& options,
               const std::string& deployment_path, JobRunner run) {
  // A dry run shows what it would change against the files as they are: it
  // neither merges nor lets others merge into it.
  if (options.dry_run || argc < 2) return run(argc, argv, options);
  const int mode = ReadMode(argv[0]);
  if (mode < 1 || mode > 3 || (mode == 3 && argc < 3)) return run(argc, argv, options);
  const auto start = std::chrono::steady_clock::now();
  const std::string folder = OutputFolder(mode);
  const std::string key = JobKey(mode, argv, options, deployment_path);
  for (int attempt = 0; attempt < kMaxJoins; ++attempt) {
    base::BurstMerge burst;
    switch (burst.Enter(folder, key)) {
      case base::BurstRole::kAlone:
        return run(argc, argv, options);
      case base::BurstRole::kWaiting:
        return RunAsWaiting(&burst, argc, argv, options, run);
      case base::BurstRole::kJoined: {
        int status = 0;
        if (ReplayReport(&burst, mode, argv, start, &status)) return status;
        break;  // it died without a report: this run runs itself
      }
    }
  }
  return run(argc, argv, options);
}

}  // namespace app
