#pragma once

// Text from the services, made safe for a terminal.

#include <string>
#include <string_view>

namespace cliio {

// The text without ESC and the other C0 and C1 control characters (line
// break and tab are kept), so that text a service sends cannot move the
// cursor, clear the screen or retitle the terminal. Invalid UTF-8 becomes
// U+FFFD (a lone byte 0x9b would otherwise start a sequence on some
// terminals). JSON output never passes through here.
std::string SafeText(std::string_view text);

// The same on one line: line breaks and tabs become spaces too.
std::string SafeLine(std::string_view text);

}  // namespace cliio
