// The seven text styles, the line printers built on them, the status badge
// and the forms' theme.

#include "internal/cliio/style.h"

#include <ostream>

#include "internal/cliio/output.h"
#include "internal/cliio/safetext.h"
#include "lib/term/text.h"

namespace cliio {

using lib::term::Style;

const Style TitleStyle = Style().Foreground(12).Bold();
const Style SuccessStyle = Style().Foreground(10).Bold();
const Style ErrorStyle = Style().Foreground(9).Bold();
const Style WarningStyle = Style().Foreground(11).Bold();
const Style MutedStyle = Style().Foreground(8);
const Style LabelStyle = Style().Foreground(7).Width(20);
// A label that does not fit the column, unpadded and unwrapped.
const Style LongLabelStyle = Style().Foreground(7);
const Style ValueStyle = Style().Foreground(15);

namespace {

// Not flushed: standard output is written out in blocks, and before a
// prompt, a line on standard error, a wait and the exit.
void WriteLine(std::ostream& os, std::string_view text) {
  os << text << '\n';
}

// The parts of `text` between `sep`, each rendered on its own and joined by it.
std::string RenderParts(const Style& style, std::string_view text, char sep,
                        std::string (*render)(const Style&, std::string_view)) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    out += render(style, text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    out += sep;
    start = end + 1;
  }
  return out;
}

// Each line styled on its own: a block of several lines would be padded to
// its widest, leaving trailing blanks in the output. A tab stays a tab (the
// style would write four spaces): a command shown in a hint, a folder name
// with a tab in it, pastes as it was printed.
std::string RenderLines(const Style& style, std::string_view text) {
  return RenderParts(style, text, '\n', [](const Style& st, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return RenderParts(st, line, '\t',
                       [](const Style& s, std::string_view part) { return s.Render(part); });
  });
}

void LabelRow(std::string_view label, std::string_view value, const Style& valueStyle) {
  std::string labelText(label);
  labelText += ':';
  labelText = SafeLine(labelText);
  // A label wider than its column stays on its line, the value after it:
  // wrapped, its end would fall to the start of the next line.
  const int width = LabelStyle.GetWidth();
  const Style& style = lib::term::Width(labelText) > width ? LongLabelStyle : LabelStyle;
  std::string line = "  ";
  line += style.Render(labelText);
  line += ' ';
  line += RenderLines(valueStyle, SafeText(value));
  WriteLine(Stdout(), line);
}

}  // namespace

void PrintTitle(std::string_view text) {
  WriteLine(Stdout(), RenderLines(TitleStyle, SafeText(text)));
}
void PrintSuccess(std::string_view text) {
  WriteLine(Stdout(), RenderLines(SuccessStyle, SafeText(text)));
}
void PrintWarning(std::string_view text) {
  // In JSON mode standard output holds the document alone.
  WriteLine(jsonOutput ? Stderr() : Stdout(), RenderLines(WarningStyle, SafeText(text)));
}
void PrintMuted(std::string_view text) {
  WriteLine(Stdout(), RenderLines(MutedStyle, SafeText(text)));
}
void PrintError(std::string_view text) {
  WriteLine(Stderr(), RenderLines(ErrorStyle, SafeText(text)));
}

void PrintLabelValue(std::string_view label, std::string_view value) {
  LabelRow(label, value, ValueStyle);
}
void PrintLabelValueMuted(std::string_view label, std::string_view value) {
  LabelRow(label, value, MutedStyle);
}

void PrintLabelStyled(std::string_view label, std::string_view styled) {
  std::string line = "  ";
  line += LabelStyle.Render(SafeLine(std::string(label) + ":"));
  line += ' ';
  line += styled;
  WriteLine(Stdout(), line);
}

void PrintWebURL(std::string_view url) {
  if (!url.empty()) PrintLabelValue("Web UI", url);
}

std::string StatusBadge(std::string_view status) {
  const Style* style = &ValueStyle;
  if (status == "ok" || status == "active" || status == "running" || status == "success") {
    style = &SuccessStyle;
  } else if (status == "stopped" || status == "pending" || status == "inactive") {
    style = &MutedStyle;
  } else if (status == "error" || status == "failed") {
    style = &ErrorStyle;
  } else if (status == "warning") {
    style = &WarningStyle;
  }
  return style->Render(SafeLine(status));
}

lib::term::FormTheme FormTheme() {
  lib::term::FormTheme t = lib::term::BaseFormTheme();
  lib::term::FieldStyles& f = t.focused;
  lib::term::FieldStyles& b = t.blurred;

  f.title = f.title.Foreground(12).Bold();
  b.title = b.title.Foreground(8);
  f.description = f.description.Foreground(8);
  b.description = b.description.Foreground(8);
  f.errorIndicator = f.errorIndicator.Foreground(9);
  b.errorIndicator = b.errorIndicator.Foreground(9);
  f.errorMessage = f.errorMessage.Foreground(9);
  b.errorMessage = b.errorMessage.Foreground(9);
  f.selectSelector = f.selectSelector.Foreground(12);
  b.selectSelector = b.selectSelector.Foreground(8);
  f.option = f.option.Foreground(15);
  b.option = b.option.Foreground(8);
  f.nextIndicator = f.nextIndicator.Foreground(12);
  f.prevIndicator = f.prevIndicator.Foreground(12);
  f.multiSelectSelector = f.multiSelectSelector.Foreground(12);
  b.multiSelectSelector = b.multiSelectSelector.Foreground(8);
  f.selectedOption = f.selectedOption.Foreground(10);
  b.selectedOption = b.selectedOption.Foreground(10);
  f.selectedPrefix = f.selectedPrefix.Foreground(10);
  b.selectedPrefix = b.selectedPrefix.Foreground(10);
  f.unselectedOption = f.unselectedOption.Foreground(15);
  b.unselectedOption = b.unselectedOption.Foreground(8);
  f.unselectedPrefix = f.unselectedPrefix.Foreground(8);
  b.unselectedPrefix = b.unselectedPrefix.Foreground(8);
  f.textInputCursor = f.textInputCursor.Foreground(12);
  f.textInputPlaceholder = f.textInputPlaceholder.Foreground(8);
  b.textInputPlaceholder = b.textInputPlaceholder.Foreground(8);
  f.textInputPrompt = f.textInputPrompt.Foreground(12);
  b.textInputPrompt = b.textInputPrompt.Foreground(8);
  f.focusedButton = f.focusedButton.Foreground(0).Background(12);
  f.blurredButton = f.blurredButton.Foreground(15).Background(8);
  return t;
}

}  // namespace cliio
