// Notices the database layer gives the operator. The layer itself never
// prints: the tool installs a handler at start-up that puts the notice where
// its operator will see it (one line on standard error). Without a handler a
// notice goes nowhere.
#ifndef HOSTCFG_DB_NOTICE_H_
#define HOSTCFG_DB_NOTICE_H_

#include <functional>
#include <string_view>

namespace db {

/// Receives a notice: a caption and a message, texts of the code page; the
/// message may hold a CR LF between its lines.
using NoticeHandler = std::function<void(std::string_view caption, std::string_view message)>;

/// Installs `handler` for the rest of the run (an empty one: none).
void SetNoticeHandler(NoticeHandler handler);

/// Hands the notice to the handler, if one is installed.
void ShowNotice(std::string_view caption, std::string_view message);

}  // namespace db

#endif  // HOSTCFG_DB_NOTICE_H_
