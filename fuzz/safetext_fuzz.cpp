// Service text shown on a terminal: what SafeText and SafeLine give holds no
// control byte (but line feed and tab in SafeText) and no invalid UTF-8, and
// reads back as itself; ShowControls leaves no control byte and no
// bidirectional control, ShowBidi no bidirectional control, and both change
// nothing else; cuts by cells never exceed the width they were given, nor a
// cut by bytes its bytes, and each gives a start of what it cut.

#include <string>

#include "fuzz/check.h"
#include "internal/cliio/safetext.h"
#include "lib/base/text.h"
#include "lib/term/text.h"

namespace {

bool IsBidi(char32_t r) {
  return (r >= 0x202a && r <= 0x202e) || (r >= 0x2066 && r <= 0x2069);
}

// Checks every character of the text: valid UTF-8 when asked, no control
// but the allowed ones, no bidirectional control when asked.
void Scan(std::string_view s, const char* what, bool utf8, std::string_view allowed, bool bidi) {
  for (size_t i = 0; i < s.size();) {
    const lib::base::RuneAt r = lib::base::DecodeRune(s.substr(i));
    const bool invalid = r.rune == 0xFFFD && r.size == 1;
    if (utf8) fuzz::Check(!invalid, what, "invalid UTF-8");
    const char32_t c = r.rune;
    const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
    fuzz::Check(!control || (c < 0x80 && allowed.find(static_cast<char>(c)) != std::string::npos),
                what, "a control character");
    fuzz::Check(!bidi || !IsBidi(c), what, "a bidirectional control");
    i += static_cast<size_t>(r.size);
  }
}

bool HasBidi(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const lib::base::RuneAt r = lib::base::DecodeRune(s.substr(i));
    if (IsBidi(r.rune)) return true;
    i += static_cast<size_t>(r.size);
  }
  return false;
}

void Cuts(std::string_view s, int width, size_t bytes) {
  const std::string tail = width % 3 == 0 ? "…" : "";
  const std::string cut = lib::term::Truncate(s, width, tail);
  if (width >= lib::term::Width(tail)) {
    fuzz::Check(lib::term::Width(cut) <= width, "Truncate exceeds its width", cut);
  }
  fuzz::Check(lib::term::Height(cut) == lib::term::Height(s), "Truncate changed the lines");
  if (lib::term::Width(s) <= width) fuzz::Check(cut == s, "Truncate cut what fits");
  // A character two cells wide cannot fit one cell.
  if (width >= 2) {
    const std::string wrapped = lib::term::Wrap(s, width);
    fuzz::Check(lib::term::Width(wrapped) <= width, "Wrap exceeds its width",
                std::to_string(width) + ": " + std::string(s) + " -> " + wrapped);
  }
  const std::string start = lib::term::CutToBytes(s, bytes);
  fuzz::Check(start.size() <= bytes, "CutToBytes exceeds its bytes");
  fuzz::Check(s.substr(0, start.size()) == start, "CutToBytes is no start of the text");
  if (s.size() <= bytes) fuzz::Check(start == s, "CutToBytes cut what fits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int width = data[0] % 64;
  const size_t bytes = data[1];
  const std::string_view text = fuzz::Text(data + 2, size - 2);

  const std::string safe = cliio::SafeText(text);
  Scan(safe, "SafeText", true, "\n\t", false);
  fuzz::Check(cliio::SafeText(safe) == safe, "SafeText changes its own output");
  const std::string line = cliio::SafeLine(text);
  Scan(line, "SafeLine", true, "", false);
  fuzz::Check(line.size() == safe.size(), "SafeLine and SafeText keep other characters");

  bool found = false;
  const std::string shown = cliio::ShowControls(text, found);
  Scan(shown, "ShowControls", true, "\n\t", true);
  fuzz::Check(found == (shown != text), "ShowControls tells otherwise than it did");
  const std::string bidi = cliio::ShowBidi(text);
  fuzz::Check(!HasBidi(bidi), "ShowBidi left a bidirectional control");
  fuzz::Check(HasBidi(text) == (bidi != text), "ShowBidi changed what is no bidirectional control");

  Cuts(safe, width, bytes);
  Cuts(text, width, bytes);
  return 0;
}
