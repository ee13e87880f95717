#pragma once

// Text from the services, made safe for a terminal.

#include <string>
#include <string_view>

namespace cliio {

// The text without ESC and the other C0 and C1 control characters (line
// break and tab are kept), so that text a service sends cannot move the
// cursor, clear the screen or retitle the terminal. Invalid UTF-8 becomes
// U+FFFD (a lone byte 0x9b would otherwise start a sequence on some
// terminals). The configured key is masked in what is left (lib/base/
// redact.h), so that a text measured, padded or cut after this holds no
// part of it. JSON output never passes through here.
std::string SafeText(std::string_view text);

// The same on one line: line breaks and tabs become spaces too.
std::string SafeLine(std::string_view text);

// Bytes for a terminal that shows them rather than obeys them: control
// characters but tab and line feed as `cat -v` writes them (^[ for ESC, ^?
// for DEL, M-^[ for the C1 CSI, M- and the low seven bits for a byte that is
// not UTF-8), and the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) as <U+202E>; all other UTF-8 unchanged.
// `found` tells whether anything was shown so.
std::string ShowControls(std::string_view bytes, bool& found);

// Only the bidirectional controls shown as <U+202E>, the rest unchanged.
std::string ShowBidi(std::string_view bytes);

}  // namespace cliio
