/*
 * Keeps the one handler in a function-local static, built on first use, so installing it needs no
 * initialization order.
 */
#include "db/notice.h"

#include <utility>

namespace db {
namespace {

NoticeHandler& Handler() {
  static NoticeHandler handler;
  return handler;
}

}  // namespace

void SetNoticeHandler(NoticeHandler handler) { Handler() = std::move(handler); }

void ShowNotice(std::string_view caption, std::string_view message) {
  if (Handler()) Handler()(caption, message);
}

}  // namespace db
