// Putting blocks of styled text together.

#include "lib/term/layout.h"

#include <algorithm>

#include "lib/term/block.h"
#include "lib/term/text.h"

namespace lib::term {

// Combines multi-line blocks by splitting them into lines, padding these to a common width or
// height, and joining them again. The padding is done by the detail helpers, which measure in
// cells rather than bytes. JoinHorizontal makes each block a full rectangle before it appends row
// to row, or the blocks further right would shift. Place sets the width first and the height
// second, so the blank lines it adds get the full width.
std::string JoinHorizontal(Position pos, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  if (blocks.size() == 1) return blocks[0];
  std::vector<std::vector<std::string>> split;
  split.reserve(blocks.size());
  size_t tallest = 0;
  for (const std::string& b : blocks) {
    split.push_back(detail::SplitLines(b));
    tallest = std::max(tallest, split.back().size());
  }
  for (std::vector<std::string>& lines : split) {
    int width = detail::Widest(lines);
    detail::FillHeight(lines, static_cast<int>(tallest), pos);
    detail::AlignLines(lines, width, Left, {});
  }
  std::vector<std::string> out(tallest);
  for (size_t row = 0; row < tallest; ++row) {
    for (const std::vector<std::string>& lines : split) out[row] += lines[row];
  }
  return detail::JoinLines(out);
}

std::string JoinVertical(Position pos, const std::vector<std::string>& blocks) {
  if (blocks.empty()) return {};
  if (blocks.size() == 1) return blocks[0];
  std::vector<std::string> lines;
  for (const std::string& b : blocks) {
    for (std::string_view l : Lines(b)) lines.emplace_back(l);
  }
  detail::AlignLines(lines, detail::Widest(lines), pos, {});
  return detail::JoinLines(lines);
}

std::string PlaceHorizontal(int width, Position pos, std::string_view block) {
  std::vector<std::string> lines = detail::SplitLines(block);
  int own = detail::Widest(lines);
  if (own >= width) return std::string(block);
  // The block stays one piece: its lines share one left edge.
  detail::AlignLines(lines, own, Left, {});
  // Lines of 2 and 4 cells placed in 10 at position 0.5 are both 4 wide by now, so both get 3
  // cells on the left; aligned directly, the shorter would get 4.
  detail::AlignLines(lines, width, pos, {});
  return detail::JoinLines(lines);
}

std::string PlaceVertical(int height, Position pos, std::string_view block) {
  std::vector<std::string> lines = detail::SplitLines(block);
  if (static_cast<int>(lines.size()) >= height) return std::string(block);
  int width = detail::Widest(lines);
  detail::FillHeight(lines, height, pos);
  // FillHeight adds empty strings; this pads them, so the result is a full rectangle.
  detail::AlignLines(lines, width, Left, {});
  return detail::JoinLines(lines);
}

std::string Place(int width, int height, Position hpos, Position vpos, std::string_view block) {
  return PlaceVertical(height, vpos, PlaceHorizontal(width, hpos, block));
}

}  // namespace lib::term
