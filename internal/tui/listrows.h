#pragma once

// What every list of the dashboard shares in drawing its rows: the window
// of rows that keeps the cursor's row in sight, and the text mark of the
// selected row where the terminal draws no attributes.

#include <algorithm>
#include <string_view>

#include "lib/term/color.h"

namespace tui {

// The rows a list shows in a panel `height` rows high, its frame included:
// the body less one line kept for a note below the rows ("Loading more..."),
// but at least the one row a three-row panel has room for, so the row under
// the cursor is always the one shown.
inline int visibleListRows(int height) {
  return std::max(height - 3, 1);
}

// The first row shown: the cursor stays on the last visible row while
// scrolling down.
inline int firstListRow(int cursor, int visible) {
  return cursor < visible ? 0 : cursor - visible + 1;
}

// Where no bold or reverse video is drawn (TERM=dumb, CLICOLOR=0), rows
// start with a marker column: "> " on the selected row, blanks on the
// others. Empty where the selected row's style marks it.
inline std::string_view selectionMarker(bool selected) {
  if (lib::term::AttributesEnabled()) return {};
  return selected ? "> " : "  ";
}
inline int selectionMarkerWidth() {
  return lib::term::AttributesEnabled() ? 0 : 2;
}

}  // namespace tui
