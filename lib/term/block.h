#pragma once

// Helpers shared by the styles, the layout functions and the tables.

#include <string>
#include <string_view>
#include <vector>

#include "lib/term/style.h"

namespace lib::term::detail {

// `n` spaces, wrapped in `open` ... reset when `open` is not empty.
std::string Whitespace(int n, std::string_view open);

// Pads every line to `width` cells (at least its own width), the free cells
// split by `pos`; the padding is Whitespace(..., open).
void AlignLines(std::vector<std::string>& lines, int width, Position pos, std::string_view open);

// Adds blank lines so that there are `height` lines, split by `pos`.
void FillHeight(std::vector<std::string>& lines, int height, Position pos);

// `glyph` n times.
std::string Repeat(const std::string& glyph, int n);

// Cells before a block of `gap` free cells placed at `pos`.
int Lead(int gap, Position pos);

std::vector<std::string> SplitLines(std::string_view block);
std::string JoinLines(const std::vector<std::string>& lines);
int Widest(const std::vector<std::string>& lines);

}  // namespace lib::term::detail
