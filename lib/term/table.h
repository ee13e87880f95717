#pragma once

// Tables with borders.
//
//   std::string t = Table()
//                       .Headers({"NAME", "STATUS"})
//                       .Row({"runner-1", "online"})
//                       .BorderStyle(Style().Foreground(8))
//                       .Render();
//
// Defaults: the normal border on the four edges, a line under the headers
// and lines between the columns, none between the rows; cells as they are
// (no padding); long cells wrap. Columns are as wide as their widest cell.
//
// The width rule: with Width(n) the whole table, borders included, is n
// cells wide. A narrower table gives the spare cells to its columns in turn,
// from the first (each column gets the same share, the first ones one more
// when it does not divide evenly); a wider one takes one cell at a time from
// its widest column (the first of equal ones) until it fits or every column
// is one cell wide. Cells wider than their column then wrap (or, with
// Wrap(false), are cut and end in "…").

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/term/style.h"

namespace lib::term {

// The row number that StyleFunc receives for the header row.
inline constexpr int HeaderRow = -1;

class Table {
 public:
  Table& Headers(std::vector<std::string> headers) {
    return Set(&Table::headers_, std::move(headers));
  }
  Table& Row(std::vector<std::string> cells) {
    rows_.push_back(std::move(cells));
    return *this;
  }
  Table& Rows(std::vector<std::vector<std::string>> rows) {
    for (auto& r : rows) rows_.push_back(std::move(r));
    return *this;
  }

  Table& Border(const lib::term::Border& b) { return Set(&Table::border_, b); }
  Table& BorderStyle(const Style& s) { return Set(&Table::borderStyle_, s); }
  Table& BorderTop(bool on) { return Set(&Table::top_, on); }
  Table& BorderBottom(bool on) { return Set(&Table::bottom_, on); }
  Table& BorderLeft(bool on) { return Set(&Table::left_, on); }
  Table& BorderRight(bool on) { return Set(&Table::right_, on); }
  Table& BorderHeader(bool on) { return Set(&Table::header_, on); }  // the line under the headers
  Table& BorderColumn(bool on) { return Set(&Table::column_, on); }  // the lines between columns
  Table& BorderRow(bool on) { return Set(&Table::row_, on); }        // the lines between rows
  Table& Width(int cells) {
    return Set(&Table::width_, cells > 0 ? cells : 0);
  }  // 0: as wide as the cells
  Table& Wrap(bool on) { return Set(&Table::wrap_, on); }
  // The style of each cell by row (HeaderRow for the headers, then 0...)
  // and column; none renders cells as they are.
  Table& StyleFunc(std::function<Style(int row, int col)> f) {
    return Set(&Table::styleFunc_, std::move(f));
  }

  // The table's lines, without a final line break; "" without columns.
  std::string Render() const;

 private:
  template <class T>
  Table& Set(T Table::*member, T value) {
    this->*member = std::move(value);
    return *this;
  }

  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
  lib::term::Border border_ = NormalBorder();
  Style borderStyle_;
  bool top_ = true, bottom_ = true, left_ = true, right_ = true;
  bool header_ = true, column_ = true, row_ = false;
  int width_ = 0;
  bool wrap_ = true;
  std::function<Style(int, int)> styleFunc_;
};

}  // namespace lib::term
