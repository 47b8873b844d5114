// Windows: no merging. The slot and the tickets rest on flock's semantics
// (a lock that ends with its holder, taken again on an open file that has
// lost its name); every run there waits for the run lock on its own.
#include "os/process/burst_merge.h"

namespace base {

const char kBurstSlotName[] = ".hostcfg.wait";
const char kBurstTicketPrefix[] = ".hostcfg.run.";

BurstMerge::BurstMerge() = default;
BurstMerge::~BurstMerge() = default;

BurstMerge* BurstMerge::Waiting() { return nullptr; }

BurstRole BurstMerge::Enter(const std::string& folder, const std::string&) {
  folder_ = folder;
  return role_ = BurstRole::kAlone;
}

bool BurstMerge::AwaitReport(const std::function<void(std::string_view)>&) { return false; }

LockStatus BurstMerge::TakeLock(RunLock* lock, const std::string& folder, int wait_seconds, int,
                                std::string* error) {
  return lock->Acquire(folder, wait_seconds, error);
}

bool BurstMerge::ReportWanted() const { return false; }
void BurstMerge::AppendReport(std::string_view) {}
void BurstMerge::Publish() {}
void BurstMerge::Leave() {}
void BurstMerge::MarkBegun() {}

}  // namespace base
