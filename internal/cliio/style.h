#pragma once

// The program's seven text styles, the line printers built on them, the
// status badge and the theme of the interactive forms.
//
// Colours follow the terminal's colour decision (lib/term/color.h): when
// standard output is not a colour terminal nothing here writes an escape
// sequence, on either stream. JSON and CSV output never pass through these.
// The styles are made when the program starts; render with them only from
// code that runs after that (not from other static initialisers).

#include <string>
#include <string_view>

#include "lib/base/fmt.h"
#include "lib/term/form.h"
#include "lib/term/style.h"

namespace cliio {

extern const lib::term::Style TitleStyle;    // 12 (bright blue), bold: section titles
extern const lib::term::Style SuccessStyle;  // 10 (bright green), bold
extern const lib::term::Style ErrorStyle;    // 9 (bright red), bold
extern const lib::term::Style WarningStyle;  // 11 (bright yellow), bold
extern const lib::term::Style MutedStyle;    // 8 (grey): progress, hints, secondary values
extern const lib::term::Style LabelStyle;    // 7 (light grey), 20 cells wide: the label column
extern const lib::term::Style ValueStyle;    // 15 (bright white): values, neutral statuses

// One line each, in its style, followed by a line break. Standard output,
// except PrintError and PrintErrorf (standard error). In JSON mode
// PrintWarning writes to standard error, so that standard output holds only
// the document.
void PrintTitle(std::string_view text);
void PrintSuccess(std::string_view text);
void PrintWarning(std::string_view text);
void PrintMuted(std::string_view text);
void PrintError(std::string_view text);

template <class... A>
void PrintErrorf(std::string_view format, const A&... args) {
  PrintError(lib::base::Sprintf(format, args...));
}

// "  " + (label + ":" in LabelStyle, 20 cells) + " " + value in ValueStyle
// (PrintLabelValueMuted: MutedStyle), on standard output.
void PrintLabelValue(std::string_view label, std::string_view value);
void PrintLabelValueMuted(std::string_view label, std::string_view value);

// Service text is printed through SafeText: every printer here drops the
// terminal control characters of its text. A value already rendered in our
// styles (a StatusBadge, a styled fragment built from SafeText) goes through
// PrintLabelStyled, which writes it unchanged.
void PrintLabelStyled(std::string_view label, std::string_view styled);

// PrintLabelValue("Web UI", url) when url is not empty; nothing otherwise.
void PrintWebURL(std::string_view url);

// The status word, unchanged, in the style of its meaning (exact match):
// ok, active, running, success: SuccessStyle; stopped, pending, inactive:
// MutedStyle; error, failed: ErrorStyle; warning: WarningStyle; any other
// word: ValueStyle.
std::string StatusBadge(std::string_view status);

// The theme of the interactive prompts; a new one on every call.
lib::term::FormTheme FormTheme();

}  // namespace cliio
