#pragma once

// Text styles for the terminal: colours of the 256-colour palette, bold,
// widths with word wrap, padding, margins, borders and alignment.
//
//   const Style kTitle = Style().Foreground(12).Bold();
//   const Style kBox = Style().Border(RoundedBorder()).BorderForeground(10).Padding(1, 3);
//   std::cout << kTitle.Render("Projects") << "\n";
//
// A Style is an immutable value: every setter returns a changed copy.
// Render builds the block in this order: tabs become 4 spaces; with a width,
// the text is word-wrapped within the width less the horizontal padding;
// every line is styled on its own (so no escape crosses a line break);
// padding is added (spaces, coloured only by the background); the height is
// filled with blank lines; lines are aligned within the width (or within the
// widest line when there are several); then the border, the margins, and the
// maximum width and height cut the result. When colour is off
// (color.h) nothing but the text and its spaces is written, except bold and
// reverse video where the profile keeps them.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace lib::term {

// An index of the ANSI 256-colour palette (0 to 255), or NoColor.
using Color = int;
inline constexpr Color NoColor = -1;

// Where a block sits in a larger space: 0 is left or top, 1 right or bottom.
using Position = double;
inline constexpr Position Left = 0.0;
inline constexpr Position Top = 0.0;
inline constexpr Position Center = 0.5;
inline constexpr Position Right = 1.0;
inline constexpr Position Bottom = 1.0;

// The glyphs of a border; the middle pieces serve tables.
struct Border {
  std::string top, bottom, left, right;
  std::string topLeft, topRight, bottomLeft, bottomRight;
  std::string middleLeft, middleRight, middle, middleTop, middleBottom;
};

const Border& NormalBorder();   // ┌─┐ │ └─┘
const Border& RoundedBorder();  // ╭─╮ │ ╰─╯
const Border& ThickBorder();    // ┏━┓ ┃ ┗━┛
const Border& DoubleBorder();   // ╔═╗ ║ ╚═╝
const Border& HiddenBorder();   // spaces: the room of a border without its lines

class Style {
 public:
  Style() = default;

  Style Foreground(Color c) const;
  Style Background(Color c) const;
  Style Bold(bool on = true) const;
  // Reverse video: the text's colours swapped.
  Style Reverse(bool on = true) const;
  // Cells of the block, padding included, border and margins not.
  Style Width(int cells) const;
  // Lines of the block, padding included.
  Style Height(int lines) const;
  // Cuts every line of the finished block to this many cells.
  Style MaxWidth(int cells) const;
  Style MaxHeight(int lines) const;
  Style Align(Position horizontal) const;
  Style AlignVertical(Position vertical) const;
  // CSS order: all; vertical and horizontal; top, right, bottom and left.
  Style Padding(int all) const;
  Style Padding(int vertical, int horizontal) const;
  Style Padding(int top, int right, int bottom, int left) const;
  Style Margin(int all) const;
  Style Margin(int vertical, int horizontal) const;
  Style Margin(int top, int right, int bottom, int left) const;
  // The border on all four sides, or on the sides given.
  Style Border(const lib::term::Border& b) const;
  Style Border(const lib::term::Border& b, bool top, bool right, bool bottom, bool left) const;
  Style BorderForeground(Color c) const;
  Style BorderBackground(Color c) const;
  // Line breaks in the text are dropped.
  Style Inline(bool on = true) const;

  Color GetForeground() const { return fg_; }
  Color GetBackground() const { return bg_; }
  bool GetBold() const { return bold_; }
  bool GetReverse() const { return reverse_; }
  int GetWidth() const { return width_; }
  int GetMaxWidth() const { return maxWidth_; }
  // Cells that padding, border and margins add around the text.
  int GetHorizontalFrameSize() const;
  int GetVerticalFrameSize() const;

  std::string Render(std::string_view text) const;

 private:
  // A copy with one member changed: every setter is one.
  template <class T>
  Style With(T Style::*member, T value) const {
    Style s = *this;
    s.*member = std::move(value);
    return s;
  }

  Color fg_ = NoColor, bg_ = NoColor;
  Color borderFg_ = NoColor, borderBg_ = NoColor;
  bool bold_ = false;
  bool reverse_ = false;
  bool inline_ = false;
  int width_ = 0, height_ = 0, maxWidth_ = 0, maxHeight_ = 0;
  Position align_ = Left, alignV_ = Top;
  struct Box {
    int top = 0, right = 0, bottom = 0, left = 0;
  };
  Box pad_, mar_;
  std::shared_ptr<const lib::term::Border> border_;
  bool borderT_ = false, borderR_ = false, borderB_ = false, borderL_ = false;
};

// The escape sequence that sets bold, reverse video, foreground and
// background (any may be off), or "" when nothing of it is drawn (colour.h)
// or nothing is set. kReset ends it.
std::string SGR(bool bold, Color fg, Color bg, bool reverse = false);
inline constexpr std::string_view kReset = "\x1b[0m";

}  // namespace lib::term
