#pragma once

// A body that hands its bytes over in pieces of sizes drawn from a seed, so
// a reader meets every cut: inside a line, between "\r" and "\n", inside a
// UTF-8 sequence, a piece of one byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/net/http.h"

namespace fuzz {

class ChunkedBody final : public lib::net::Body {
 public:
  ChunkedBody(std::string_view text, uint32_t seed) : text_(text), state_(seed | 1) {}

  lib::base::Result<std::string> Read(size_t max) override {
    if (at_ == text_.size() || max == 0) return std::string();
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // Mostly small pieces, now and then a large one.
    size_t n = (state_ & 7) == 0 ? 1 + state_ % 4096 : 1 + state_ % 7;
    n = std::min({n, max, text_.size() - at_});
    std::string out(text_.substr(at_, n));
    at_ += n;
    return out;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
  uint32_t state_;
};

// The seed in an input's first four bytes, and the rest.
inline uint32_t TakeSeed(std::string_view& input) {
  uint32_t seed = 0;
  for (int i = 0; i < 4 && !input.empty(); ++i) {
    seed = seed << 8 | static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
  }
  return seed;
}

}  // namespace fuzz
