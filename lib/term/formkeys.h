#pragma once

// The form's key reader: the bytes of a terminal in raw mode read as the
// form's editing keys (form.h lists them). Exposed for its tests.

#include <cstddef>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace lib::term {

enum class FormKey {
  None,
  Text,
  Enter,
  Abort,
  Backspace,
  Delete,
  Left,
  Right,
  Home,
  End,
  KillBefore,
  KillAfter,
  KillWord
};

// An escape sequence is dropped when it runs to this many bytes without its
// final byte: a peer that never ends one cannot fill the memory.
inline constexpr size_t kMaxFormSequenceBytes = 64;

// Reads keys from `fd` (a terminal, or any descriptor poll and read work
// on); the end of input is lib::sys::ErrEOF, also inside a sequence.
class FormKeyReader {
 public:
  FormKeyReader(const lib::base::Context& ctx, int fd) : ctx_(ctx), fd_(fd) {}

  // The next key; `text` holds the character of FormKey::Text.
  lib::base::Result<FormKey> Next(std::string& text);

 private:
  lib::base::Result<FormKey> Escape();
  lib::base::Status WaitForInput();
  lib::base::Status More(int want);
  lib::base::Result<bool> ReadSome(int ms);

  const lib::base::Context& ctx_;
  int fd_;
  std::string buf_;
};

}  // namespace lib::term
