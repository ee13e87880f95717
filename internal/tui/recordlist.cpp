// The record panels under the projects panel: loading, cursor and rows.

#include "internal/tui/recordlist.h"

#include "lib/term/text.h"

namespace tui {

using lib::term::Style;

std::string renderRow(const Style& style, std::string_view row) {
  const std::string open = lib::term::SGR(style.GetBold(), style.GetForeground(),
                                          style.GetBackground(), style.GetReverse());
  // Without an opening sequence, or with no reset inside the row, one plain Render already covers
  // the row to its end.
  if (open.empty() || row.find(lib::term::kReset) == std::string_view::npos) {
    return style.Render(row);
  }
  std::string reopened;
  size_t at = 0;
  while (true) {
    size_t r = row.find(lib::term::kReset, at);
    if (r == std::string_view::npos) {
      reopened.append(row.substr(at));
      break;
    }
    // The inner reset stays and the row's own sequence follows it, so a badge ends its colour
    // without ending the row's background.
    reopened.append(row.substr(at, r + lib::term::kReset.size() - at));
    reopened += open;
    at = r + lib::term::kReset.size();
  }
  return style.Render(reopened);
}

std::string badge(std::string_view text, int color, bool highlighted) {
  std::string b = "[" + std::string(text) + "]";
  // No sequence and no reset here, so the highlight runs through the badge unbroken.
  if (highlighted) return b;
  return Style().Foreground(color).Render(b);
}

}  // namespace tui
