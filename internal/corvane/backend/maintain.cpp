// Maintenance without requests: display identifiers and the status word of
// the maintenance chat.

#include "internal/corvane/backend_maintain.h"

#include <re2/re2.h>

#include "lib/base/text.h"

namespace corvane {

namespace {

// The whole (trimmed) text: a prefix in any letter case, a hyphen, digits.
const RE2& displayIDPattern() {
  static const RE2 pattern("^(?i)(ISS|RUL|RULE|FIX)-([0-9]+)$");
  return pattern;
}

}  // namespace

DisplayID ParseDisplayID(std::string_view ref) {
  std::string text = lib::base::TrimSpace(ref);
  std::string prefix, digits;
  if (!RE2::FullMatch(text, displayIDPattern(), &prefix, &digits)) return {};
  std::string kind = lib::base::ToUpper(prefix);
  if (kind == "RULE") kind = "RUL";
  return {kind, kind + "-" + digits};
}

std::string MaintainChatStatusForState(std::string_view state) {
  if (state.empty()) return "";
  if (state == "pending") return "pending";
  if (state == "running" || state == "awaiting_input") return "in_progress";
  if (state == "success") return "done";
  if (state == "failed") return "failed";
  if (state == "cancelled") return "cancelled";
  return "unknown";
}

}  // namespace corvane
