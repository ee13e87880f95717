#pragma once

// Measuring and cutting styled text by terminal cells.
//
// Escape sequences (CSI such as colours, OSC such as links) take no cells;
// wide characters take two, combining marks none. A grapheme cluster (a
// letter and its marks, an emoji sequence joined with ZWJ, a flag) takes the
// cells of its first character, as terminals draw it (a flag two), and cuts
// keep clusters whole. A "block" is text whose lines are separated by "\n"; its width
// is the width of its widest line.

#include <string>
#include <string_view>
#include <vector>

namespace lib::term {

// Cells of the widest line, escape sequences ignored.
int Width(std::string_view block);
// Lines of the block: one more than its line breaks ("" is one line).
int Height(std::string_view block);
// The text without its escape sequences.
std::string Strip(std::string_view s);

// Each line cut to at most `width` cells; a line that was cut ends in
// `tail` (counted within the width). Escape sequences after the cut are kept,
// so styles still reset. A wide character or a cluster that would straddle
// the limit is dropped whole.
std::string Truncate(std::string_view block, int width, std::string_view tail = {});

// The longest start of `text` of at most `n` bytes that ends between two
// grapheme clusters and outside any escape sequence.
std::string CutToBytes(std::string_view text, size_t n);

// Word wrap within `width` cells: lines break at spaces (spaces at a break
// vanish), a word longer than the width starts a line of its own and is cut
// into pieces of the width. Existing line breaks stay. width <= 0: unchanged.
std::string Wrap(std::string_view block, int width);

// The block split at "\n".
std::vector<std::string_view> Lines(std::string_view block);

// `n` spaces.
std::string Spaces(int n);

}  // namespace lib::term
