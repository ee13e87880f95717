// The form's key reader over a pipe holding the input: it reads the keys a
// plain reading of the bytes gives (an escape sequence cut at its bound,
// then what follows it read on), ends with the end of input and nothing
// else, and types only whole characters that are not controls.

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/pipe.h"
#include "lib/base/context.h"
#include "lib/base/text.h"
#include "lib/sys/tty.h"
#include "lib/term/formkeys.h"

namespace {

using lib::term::FormKey;
using Keys = std::vector<std::pair<FormKey, std::string>>;

// The keys of the bytes, read plainly: all of them at hand, the end of
// input reached wherever a key needs a byte more.
Keys Reference(std::string_view s) {
  static const std::map<std::string, FormKey, std::less<>> sequences = {
      {"D", FormKey::Left},  {"C", FormKey::Right}, {"H", FormKey::Home},
      {"1~", FormKey::Home}, {"7~", FormKey::Home}, {"F", FormKey::End},
      {"4~", FormKey::End},  {"8~", FormKey::End},  {"3~", FormKey::Delete}};
  static const std::map<unsigned char, FormKey> controls = {
      {0x03, FormKey::Abort},     {'\r', FormKey::Enter},      {'\n', FormKey::Enter},
      {0x7f, FormKey::Backspace}, {0x08, FormKey::Backspace},  {0x04, FormKey::Delete},
      {0x01, FormKey::Home},      {0x05, FormKey::End},        {0x02, FormKey::Left},
      {0x06, FormKey::Right},     {0x15, FormKey::KillBefore}, {0x0b, FormKey::KillAfter},
      {0x17, FormKey::KillWord}};
  Keys out;
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == 0x1b) {
      if (s.size() < 2) break;
      if (s[1] != '[' && s[1] != 'O') {
        out.emplace_back(FormKey::None, "");
        s.remove_prefix(2);
        continue;
      }
      size_t end = 2;
      while (end < s.size() && end < lib::term::kMaxFormSequenceBytes &&
             !(s[end] >= 0x40 && s[end] <= 0x7e)) {
        ++end;
      }
      if (end == lib::term::kMaxFormSequenceBytes) {
        out.emplace_back(FormKey::None, "");
        s.remove_prefix(end);
        continue;
      }
      if (end == s.size()) break;
      auto known = sequences.find(s.substr(2, end - 1));
      out.emplace_back(known == sequences.end() ? FormKey::None : known->second, "");
      s.remove_prefix(end + 1);
      continue;
    }
    if (b >= 0x80) {
      const size_t need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
      if (s.size() < need) break;
      const lib::base::RuneAt r = lib::base::DecodeRune(s);
      if (r.rune != lib::base::RuneError || r.size != 1) {
        out.emplace_back(FormKey::Text, std::string(s.substr(0, static_cast<size_t>(r.size))));
      }
      s.remove_prefix(r.size > 0 ? static_cast<size_t>(r.size) : 1);
      continue;
    }
    if (auto c = controls.find(b); c != controls.end()) {
      out.emplace_back(c->second, "");
    } else if (b >= 0x20) {
      out.emplace_back(FormKey::Text, std::string(1, static_cast<char>(b)));
    }
    s.remove_prefix(1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size).substr(0, 1 << 16);
  const int fd = fuzz::PipeOf(text);
  const lib::base::Context ctx = lib::base::Context::Background();
  lib::term::FormKeyReader reader(ctx, fd);
  Keys got;
  for (;;) {
    std::string typed;
    auto key = reader.Next(typed);
    if (!key.ok()) {
      fuzz::Check(lib::base::Is(key.error(), lib::sys::ErrEOF), "the reader ends otherwise",
                  key.error().Text());
      break;
    }
    fuzz::Check(got.size() <= text.size(), "more keys than bytes");
    if (*key == FormKey::Text) {
      const lib::base::RuneAt r = lib::base::DecodeRune(typed);
      fuzz::Check(!typed.empty() && r.size == static_cast<int>(typed.size()) &&
                      (r.rune != lib::base::RuneError || r.size > 1) && r.rune >= 0x20 &&
                      r.rune != 0x7f,
                  "typed text that is not one character", typed);
    } else {
      typed.clear();
    }
    got.emplace_back(*key, std::move(typed));
  }
  close(fd);
  const Keys want = Reference(text);
  if (got != want) {
    auto describe = [](const Keys& keys) {
      std::string out;
      for (const auto& [key, t] : keys)
        out += std::to_string(static_cast<int>(key)) + ":" + t + " ";
      return out;
    };
    fuzz::Fail("the keys are not the bytes' keys", describe(got) + "\n" + describe(want));
  }
  return 0;
}
