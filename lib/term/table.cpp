// Tables with borders.

#include "lib/term/table.h"

#include <algorithm>
#include <deque>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/base/redact.h"
#include "lib/term/block.h"
#include "lib/term/text.h"

namespace lib::term {

// Draws the table in passes: the cells are gathered and masked, the columns are measured, then
// stretched or shrunk to the width asked for, and the lines are built from those final widths.
// Rules and cells share the one list of widths, which keeps the vertical lines in step. The style
// function runs for a cell once when measuring and again when drawing, so it must give the same
// frame both times.
std::string Table::Render() const {
  size_t ncols = headers_.size();
  for (const auto& r : rows_) ncols = std::max(ncols, r.size());
  if (ncols == 0) return {};

  // Every row of the table, the headers first when there are any, with the
  // process-wide secret masked before any cell is measured, padded, cut or
  // wrapped, so that none of those splits it. Only a cell that holds it is
  // copied.
  const std::string secret = base::Redacted();
  // The views in all point into these strings. A deque keeps its elements in place as it grows at
  // the end; a vector could move them and leave the views dangling.
  std::deque<std::string> masked;
  std::vector<std::vector<std::string_view>> all;
  all.reserve(rows_.size() + 1);
  auto add = [&](const std::vector<std::string>& row) {
    std::vector<std::string_view>& cells = all.emplace_back();
    cells.reserve(row.size());
    for (const std::string& cell : row) {
      if (secret.empty() || cell.find(secret) == std::string::npos) {
        cells.push_back(cell);
      } else {
        cells.push_back(masked.emplace_back(base::Redact(cell, secret)));
      }
    }
  };
  if (!headers_.empty()) add(headers_);
  for (const auto& r : rows_) add(r);
  // With headers, index 0 becomes -1 and the first data row, index 1, becomes 0; without them
  // index 0 is already row 0.
  const int firstRow = headers_.empty() ? 0 : HeaderRow;
  auto styleOf = [&](size_t rowIndex, size_t col) -> std::optional<Style> {
    if (!styleFunc_) return std::nullopt;
    return styleFunc_(firstRow + static_cast<int>(rowIndex), static_cast<int>(col));
  };
  auto cellText = [&](size_t rowIndex, size_t col) -> std::string_view {
    const auto& r = all[rowIndex];
    return col < r.size() ? r[col] : std::string_view();
  };

  std::vector<int> widths(ncols, 0);
  for (size_t ri = 0; ri < all.size(); ++ri) {
    for (size_t c = 0; c < ncols; ++c) {
      int w = term::Width(cellText(ri, c));
      if (std::optional<Style> st = styleOf(ri, c)) {
        w = std::max(w + st->GetHorizontalFrameSize(), st->GetWidth());
      }
      widths[c] = std::max(widths[c], w);
    }
  }

  if (width_ > 0) {
    int borders = (left_ ? 1 : 0) + (right_ ? 1 : 0) + (column_ ? static_cast<int>(ncols) - 1 : 0);
    int room = width_ - borders;
    int sum = std::accumulate(widths.begin(), widths.end(), 0);
    if (sum < room) {
      int extra = room - sum;
      int n = static_cast<int>(ncols);
      // Five spare cells over three columns add 2, 2 and 1.
      for (int c = 0; c < n; ++c) widths[c] += extra / n + (c < extra % n ? 1 : 0);
    }
    while (sum > room) {
      // The first of equal columns is taken: 5 and 5 with one cell to lose become 4 and 5.
      auto widest = std::max_element(widths.begin(), widths.end());
      // Once no column is wider than one cell the loop must end, and the table stays wider than
      // asked.
      if (*widest <= 1) break;
      --*widest;
      --sum;
    }
  }

  const lib::term::Border& b = border_;
  const std::string vLeft = borderStyle_.Render(b.left);
  const std::string vRight = borderStyle_.Render(b.right);
  const std::string vInner = column_ ? borderStyle_.Render(b.left) : std::string();
  auto rule = [&](const std::string& l, const std::string& fill, const std::string& mid,
                  const std::string& r) {
    std::string s;
    if (left_) s += l;
    for (size_t c = 0; c < ncols; ++c) {
      if (c > 0 && column_) s += mid;
      s += detail::Repeat(fill, widths[c]);
    }
    if (right_) s += r;
    return borderStyle_.Render(s);
  };

  std::vector<std::string> out;
  if (top_) out.push_back(rule(b.topLeft, b.top, b.middleTop, b.topRight));
  for (size_t ri = 0; ri < all.size(); ++ri) {
    if (ri > 0) {
      // With headers, index 1 is the first data row, so the line above it follows the header
      // setting and not the one for rows.
      bool afterHeader = !headers_.empty() && ri == 1;
      if ((afterHeader && header_) || (!afterHeader && row_)) {
        out.push_back(rule(b.middleLeft, b.top, b.middle, b.middleRight));
      }
    }
    std::vector<std::vector<std::string>> cells(ncols);
    size_t height = 1;
    for (size_t c = 0; c < ncols; ++c) {
      std::optional<Style> st = styleOf(ri, c);
      int inner = widths[c] - (st ? st->GetHorizontalFrameSize() : 0);
      std::string text(cellText(ri, c));
      if (term::Width(text) > inner) {
        // Wrap returns its text unchanged for a width of 0 or less, so a frame that fills the
        // column still leaves one cell to wrap at.
        text = wrap_ ? term::Wrap(text, std::max(inner, 1)) : Truncate(text, inner, "…");
      }
      if (st) text = st->Render(text);
      cells[c] = detail::SplitLines(text);
      height = std::max(height, cells[c].size());
    }
    for (size_t c = 0; c < ncols; ++c) {
      // Cells are filled to the row's height so that the loop below can index every line of each
      // one.
      detail::FillHeight(cells[c], static_cast<int>(height), Top);
      detail::AlignLines(cells[c], widths[c], Left, {});
    }
    for (size_t line = 0; line < height; ++line) {
      std::string s;
      if (left_) s += vLeft;
      for (size_t c = 0; c < ncols; ++c) {
        if (c > 0) s += vInner;
        s += cells[c][line];
      }
      if (right_) s += vRight;
      out.push_back(std::move(s));
    }
  }
  if (bottom_) out.push_back(rule(b.bottomLeft, b.bottom, b.middleBottom, b.bottomRight));
  return detail::JoinLines(out);
}

}  // namespace lib::term
