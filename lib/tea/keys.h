#pragma once

// Turning the bytes a terminal sends into key names (tea.h lists them).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lib::tea {

// Keys arrive in chunks that may split a sequence; the decoder keeps an
// unfinished tail until the next chunk. A lone ESC cannot be told from the
// start of a sequence by its bytes: the caller waits a short time and calls
// Flush when nothing more came.
// A sequence whose parameters run past this many bytes is dropped there,
// whatever the reads: a peer that never ends one cannot fill the memory.
inline constexpr size_t kMaxSequenceBytes = 64;

class KeyDecoder {
 public:
  // The keys completed by `bytes`, in order.
  std::vector<std::string> Feed(std::string_view bytes);
  // Whether an unfinished tail waits for more bytes.
  bool Pending() const { return !tail_.empty(); }
  // The bytes of that tail.
  size_t PendingBytes() const { return tail_.size(); }
  // No more bytes came: the tail as keys (a lone ESC is "esc").
  std::vector<std::string> Flush();

 private:
  // Decodes one key at the start of `s`: its byte length, 0 when `s` may be
  // the start of a longer sequence (and `final` is false).
  size_t decodeOne(std::string_view s, bool final, std::vector<std::string>& out) const;
  std::vector<std::string> decode(bool final);

  std::string tail_;
};

}  // namespace lib::tea
