#pragma once

// Putting blocks of styled text together (see text.h for blocks).

#include <string>
#include <string_view>
#include <vector>

#include "lib/term/style.h"

namespace lib::term {

// Blocks side by side. Each block keeps its own width (short lines padded
// with spaces); a block with fewer lines than the tallest gets blank lines,
// above or below as `pos` says (Top, Center, Bottom).
std::string JoinHorizontal(Position pos, const std::vector<std::string>& blocks);

// Blocks one under the other, every line padded to the widest block; `pos`
// (Left, Center, Right) says where a narrower line sits.
std::string JoinVertical(Position pos, const std::vector<std::string>& blocks);

// The block in a space `width` cells wide (lines padded to it) or `height`
// lines high (blank lines added); a block already as large stays as it is in
// that direction.
std::string PlaceHorizontal(int width, Position pos, std::string_view block);
std::string PlaceVertical(int height, Position pos, std::string_view block);
std::string Place(int width, int height, Position hpos, Position vpos, std::string_view block);

}  // namespace lib::term
