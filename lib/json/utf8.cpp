// lib/json's UTF-8 helpers: case folding of runes for member names.

#include "lib/json/utf8.h"

#include <utf8proc.h>

namespace lib::json::detail {

char32_t FoldRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(r));
  return static_cast<char32_t>(utf8proc_toupper(lower));
}

}  // namespace lib::json::detail
