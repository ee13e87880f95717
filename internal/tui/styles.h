#pragma once

// The dashboard's styles, its panel frame and the small text helpers every
// view shares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/term/style.h"

namespace tui {

struct Styles {
  lib::term::Style FocusedPanel;
  lib::term::Style BlurredPanel;
  lib::term::Style PanelTitle;
  lib::term::Style PanelTitleActive;
  lib::term::Style SelectedItem;
  lib::term::Style UnselectedItem;
  lib::term::Style Label;  // field labels, kLabelWidth cells (see label())
  lib::term::Style Value;
  lib::term::Style Muted;
  lib::term::Style StatusBar;
  lib::term::Style HelpKey;
  lib::term::Style HelpDesc;
};

// The width of the Label column.
inline constexpr int kLabelWidth = 16;

Styles DefaultStyles();

// The content framed by a rounded border with the title in its top line:
// exactly width x height cells, the first height - 2 content lines inside;
// "" when width < 4 or height < 2.
std::string RenderPanelWithTitle(std::string_view content, std::string_view title, int width,
                                 int height, bool focused, const Styles& s);

// The text followed by spaces up to `width` cells; a wider text unchanged.
std::string padRight(std::string_view text, int width);
// A text longer than n bytes: its first n - 3 bytes (fewer when that would
// split a character or a grapheme cluster) and "...".
std::string truncate(std::string_view text, int n);
// The date part of a timestamp: its first 10 bytes, the key masked first.
std::string formatTimestamp(std::string_view ts);
// The value, or "" when absent.
std::string optional(const std::optional<std::string>& v);
// Word wrap at `width` bytes; width <= 0 leaves the text as it is.
std::string wrap(std::string_view text, int width);
// `width` cells of "█" and "░", used of total; "" when total or width <= 0.
std::string progressBar(int64_t used, int64_t total, int width);
// One glyph for a status; bare when selected.
std::string statusGlyph(std::string_view status, bool selected, const Styles& s);

// A label in the Label style, padded to kLabelWidth cells. A wider one
// (a prefix such as "Review confidence: ") is kept whole on its one row,
// never cut and never wrapped.
std::string label(const Styles& s, std::string_view text);

// Service text made safe to draw: tabs become spaces, ESC and the other
// control characters are dropped, invalid UTF-8 becomes U+FFFD, and the
// process-wide secret is masked (lib/base/redact.h). Line breaks become
// spaces in clean, and are kept by cleanBlock. Every service text a view
// draws passes through one of them before it is cut to a width.
std::string clean(std::string_view text);
std::string cleanBlock(std::string_view text);

}  // namespace tui
