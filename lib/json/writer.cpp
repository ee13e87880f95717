// The streaming JSON writer that writes what Go's encoding/json writes.

#include "lib/json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/base/redact.h"
#include "lib/json/read_detail.h"
#include "lib/json/reader.h"
#include "lib/json/scan.h"
#include "lib/json/utf8.h"

namespace lib::json {

namespace {

using nlohmann::json;

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need more than a copy: in a decoded text (kText), and in the
// body of an already encoded string (kEncoded), whose escapes are kept. DEL
// and the C1 controls are escaped too: a document shown on a terminal must
// not drive it.
enum Mode { kText, kEncoded };

constexpr std::array<bool, 256> MakeNeeds(Mode m) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = m == kText ? detail::EscapedInText(static_cast<unsigned char>(c))
                      : c >= 0x7f || c == '<' || c == '>' || c == '&';
  }
  return t;
}
constexpr std::array<bool, 256> kNeedsText = MakeNeeds(kText);
constexpr std::array<bool, 256> kNeedsEncoded = MakeNeeds(kEncoded);

// The index of the first byte of s that needs more than a copy in a
// decoded text (kNeedsText), or s.size(). Sixteen or eight bytes at a time,
// the last block overlapping the one before it so that no byte is looked at
// alone: a block's bytes before the end of the one before are known plain,
// so its first mark is the first special byte. The eight-byte tests mark
// exactly from the lowest byte up (a borrow only marks bytes above a marked
// one), which is all that is read of them.
std::size_t PlainPrefix(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    auto marks = [p](std::size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i low = _mm_set1_epi8(0x1f);
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, low), low);  // below 0x20
      const __m128i quoteOrAmp =
          _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x04)), _mm_set1_epi8('&'));  // " &
      const __m128i angle =
          _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x02)), _mm_set1_epi8('>'));  // < >
      const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')),
                                         _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f)));
      // The high bit of x itself marks the bytes from 0x80 up.
      const __m128i any =
          _mm_or_si128(_mm_or_si128(control, quoteOrAmp), _mm_or_si128(angle, other));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(any, x)));
    };
    for (std::size_t at = 0;; at += 16) {
      if (at + 16 > n) at = n - 16;
      if (const unsigned m = marks(at); m != 0)
        return at + static_cast<std::size_t>(__builtin_ctz(m));
      if (at + 16 == n) return n;
    }
  }
#endif
  if (n >= 8) {
    constexpr std::uint64_t kLow = 0x0101010101010101, kHigh = 0x8080808080808080;
    auto zeroByte = [](std::uint64_t v) { return (v - kLow) & ~v & kHigh; };
    for (std::size_t at = 0;; at += 8) {
      if (at + 8 > n) at = n - 8;
      std::uint64_t x;
      std::memcpy(&x, p + at, 8);
      if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
      const std::uint64_t m = (x & kHigh) | ((x - kLow * 0x20) & ~x & kHigh) |
                              zeroByte(x ^ (kLow * 0x7f)) | zeroByte(x ^ (kLow * '\\')) |
                              zeroByte((x | (kLow * 0x02)) ^ (kLow * '>')) |  // < and >
                              zeroByte((x | (kLow * 0x04)) ^ (kLow * '&'));   // " and &
      if (m != 0) return at + static_cast<std::size_t>(__builtin_ctzll(m) / 8);
      if (at + 8 == n) return n;
    }
  }
  std::size_t i = 0;
  while (i < n && !kNeedsText[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

void AppendStringBody(std::string& out, std::string_view s, Mode mode) {
  std::size_t from = 0;
  if (mode == kText) {
    from = PlainPrefix(s);
    if (from == s.size()) {
      out.append(s.data(), s.size());
      return;
    }
  }
  detail::AppendTranslated(
      out, s, mode == kText ? kNeedsText : kNeedsEncoded,
      [s](std::string& out, std::size_t i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
          const detail::Rune r = detail::DecodeRune(s, i);
          if (r.size == 1) {
            out += "\\ufffd";
          } else if (r.value <= 0x9f) {  // C1 controls
            out += "\\u00";
            out += kHex[r.value >> 4];
            out += kHex[r.value & 0xF];
          } else if (r.value == 0x2028) {
            out += "\\u2028";
          } else if (r.value == 0x2029) {
            out += "\\u2029";
          } else {
            out.append(s.data() + i, r.size);
          }
          return i + r.size;
        }
        switch (c) {
          case '"':
            out += "\\\"";
            break;
          case '\\':
            out += "\\\\";
            break;
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\t':
            out += "\\t";
            break;
          default:  // other control characters, < > &
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        return i + 1;
      },
      from);
}

// Go's float form: the shortest digits that read back as the same value
// (strconv 'e' or 'f' with precision -1), in exponent form below 1e-6 and
// from 1e21 up. The plain form pads the shortest digits with zeros, as Go
// does (2^64 is 18446744073709552000), so it is built from the digits of
// the exponent form rather than from the exact fixed expansion.
template <class T>
void AppendGoFloat(std::string& out, T v) {
  const T abs = std::fabs(v);
  const bool exponent = abs != 0 && (abs < T(1e-6) || abs >= T(1e21));
  char buf[48];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::size_t len = static_cast<std::size_t>(r.ptr - buf);
  if (exponent) {
    // Go cleans e-07 to e-7 (but keeps e+21).
    if (len >= 4 && buf[len - 4] == 'e' && buf[len - 3] == '-' && buf[len - 2] == '0') {
      buf[len - 2] = buf[len - 1];
      --len;
    }
    out.append(buf, len);
    return;
  }
  // buf: [-]d[.ddd]e(+|-)xx
  const std::string_view text(buf, len);
  const std::size_t e = text.find('e');
  std::size_t i = 0;
  if (text[0] == '-') {
    out += '-';
    i = 1;
  }
  std::string digits;
  for (; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  int exp10 = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + len, exp10);
  const int point = exp10 + 1;  // digits before the decimal point
  const int nd = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= nd) {
    out += digits;
    out.append(static_cast<std::size_t>(point - nd), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
}

base::Error UnsupportedFloat(double v) {
  const char* text = std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
  return base::Error::New(std::string("json: unsupported value: ") + text);
}

base::Error Misuse(const char* what) {
  return base::Error::New(std::string("json: writer: ") + what);
}

}  // namespace

bool AppendFloat64(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  AppendGoFloat(out, v);
  return true;
}

Writer::Writer(Style style) : style_(style) {}

Writer Writer::Checker(Style style) {
  Writer w(style);
  w.keep_ = false;
  return w;
}

void Writer::DrainTo(std::function<void(std::string_view)> drain, std::size_t chunk) {
  drain_ = std::move(drain);
  chunk_ = chunk;
}

Writer& Writer::Masking(std::string secret) {
  secret_ = std::move(secret);
  return *this;
}

std::string_view Writer::Masked(std::string_view s, std::string& buf) const {
  if (secret_.empty() || s.find(secret_) == std::string_view::npos) return s;
  buf = base::Redact(s, secret_);
  return buf;
}

void Writer::AppendNumber(std::string_view text) {
  if (secret_.empty() || base::RedactNumber(text, secret_) == text) {
    out_ += text;
    return;
  }
  out_ += '"';
  out_ += base::kSecretMask;
  out_ += '"';
}

void Writer::MaybeDrain() {
  if (drain_ && out_.size() >= chunk_) {
    drain_(out_);
    out_.clear();
  }
}

bool Writer::Fail(base::Error err) {
  if (!err_) err_ = std::move(err);
  return false;
}

void Writer::Newline(std::size_t depth, bool comma) {
  if (!keep_) return;
  // The comma, the line break and the indent in one copy, for the depths
  // documents have.
  static constexpr std::string_view kIndent =
      ",\n                                                                ";
  if (2 * depth + 2 <= kIndent.size()) {
    out_.append(kIndent.data() + (comma ? 0 : 1), 2 * depth + (comma ? 2 : 1));
    return;
  }
  if (comma) out_ += ',';
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

bool Writer::BeforeValue() {
  if (err_) return false;
  if (stack_.empty()) {
    if (done_) return Fail(Misuse("more than one top-level value"));
    done_ = true;
    return true;
  }
  Frame& f = stack_.back();
  if (f.object) {
    if (!f.afterKey) return Fail(Misuse("object member without a key"));
    f.afterKey = false;
    return true;
  }
  Separate(f);
  return true;
}

void Writer::Separate(Frame& f) {
  const bool comma = !f.empty;
  f.empty = false;
  if (style_ == Style::Indented) {
    Newline(stack_.size(), comma);
  } else if (comma && keep_) {
    out_ += ',';
  }
}

bool Writer::KeyAllowed() {
  if (err_) return false;
  if (stack_.empty() || !stack_.back().object || stack_.back().afterKey) {
    return Fail(Misuse("key outside an object or without a value"));
  }
  return true;
}

bool Writer::BeforeKey() {
  if (!KeyAllowed()) return false;
  Separate(stack_.back());
  return true;
}

Writer& Writer::Open(bool object) {
  if (!BeforeValue()) return *this;
  if (keep_) out_ += object ? '{' : '[';
  stack_.push_back(Frame{object});
  return *this;
}

Writer& Writer::Close(bool object) {
  if (err_) return *this;
  if (stack_.empty() || stack_.back().object != object || stack_.back().afterKey) {
    Fail(Misuse(object ? "unbalanced end of object" : "unbalanced end of array"));
    return *this;
  }
  if (!stack_.back().empty && style_ == Style::Indented) Newline(stack_.size() - 1, false);
  if (keep_) out_ += object ? '}' : ']';
  stack_.pop_back();
  MaybeDrain();
  return *this;
}

Writer& Writer::BeginObject() {
  return Open(true);
}
Writer& Writer::EndObject() {
  return Close(true);
}
Writer& Writer::BeginArray() {
  return Open(false);
}
Writer& Writer::EndArray() {
  return Close(false);
}

Writer& Writer::Key(std::string_view key) {
  if (!BeforeKey()) return *this;
  if (keep_) {
    std::string buf;
    out_ += '"';
    AppendStringBody(out_, Masked(key, buf), kText);
    out_.append("\": ", style_ == Style::Indented ? 3 : 2);
  }
  stack_.back().afterKey = true;
  return *this;
}

Writer& Writer::StringMember(std::string_view key, std::string_view value) {
  std::string buf;
  key = Masked(key, buf);
  return StringMemberOf(key, PlainPrefix(key) == key.size(), value);
}

Writer& Writer::TextMember(PlainKey key, std::string_view value) {
  return StringMemberOf(key.text(), true, value);
}

Writer& Writer::StringMemberOf(std::string_view key, bool plainKey, std::string_view value) {
  if (!KeyAllowed()) return *this;
  std::string buf;
  value = Masked(value, buf);
  Frame& f = stack_.back();
  const std::size_t depth = stack_.size();
  // A member of plain texts is written in one piece: the comma, the line
  // break and indent, the key, the value.
  if (keep_ && style_ == Style::Indented && plainKey && PlainPrefix(value) == value.size()) {
    const bool comma = !f.empty;
    f.empty = false;
    const std::size_t at = out_.size();
    out_.resize(at + comma + 1 + 2 * depth + key.size() + value.size() + 6);
    char* p = out_.data() + at;
    if (comma) *p++ = ',';
    *p++ = '\n';
    std::memset(p, ' ', 2 * depth);
    p += 2 * depth;
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    std::memcpy(p, "\": \"", 4);
    p += 4;
    std::memcpy(p, value.data(), value.size());
    p += value.size();
    *p = '"';
    return *this;
  }
  Separate(f);
  if (keep_) {
    out_ += '"';
    AppendStringBody(out_, key, kText);
    if (style_ == Style::Indented) {
      out_.append("\": \"", 4);
    } else {
      out_.append("\":\"", 3);
    }
    AppendStringBody(out_, value, kText);
    out_ += '"';
  }
  return *this;
}

Writer& Writer::String(std::string_view s) {
  if (!BeforeValue() || !keep_) return *this;
  std::string buf;
  out_ += '"';
  AppendStringBody(out_, Masked(s, buf), kText);
  out_ += '"';
  return *this;
}

Writer& Writer::Int(int64_t v) {
  if (!BeforeValue() || !keep_) return *this;
  char buf[24];
  AppendNumber(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, v).ptr));
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  if (!BeforeValue() || !keep_) return *this;
  char buf[24];
  AppendNumber(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, v).ptr));
  return *this;
}

template <class T>
Writer& Writer::FloatValue(T v) {
  if (!std::isfinite(v)) {
    Fail(UnsupportedFloat(v));
    return *this;
  }
  if (!BeforeValue() || !keep_) return *this;
  if (secret_.empty()) {
    AppendGoFloat(out_, v);
  } else {
    std::string text;
    AppendGoFloat(text, v);
    AppendNumber(text);
  }
  return *this;
}

Writer& Writer::Double(double v) {
  return FloatValue(v);
}

Writer& Writer::Float(float v) {
  return FloatValue(v);
}

Writer& Writer::Bool(bool v) {
  if (BeforeValue() && keep_) out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  if (BeforeValue() && keep_) out_ += "null";
  return *this;
}

// Re-emits the tokens of an encoded fragment through the writer, so that it
// is compacted and indented like the values around it.
struct RawEmitter {
  Writer& w;

  void BeginObject() { w.Open(true); }
  void EndObject() { w.Close(true); }
  void BeginArray() { w.Open(false); }
  void EndArray() { w.Close(false); }
  void Key(std::string_view body, bool plain) {
    if (!w.BeforeKey()) return;
    if (w.keep_) {
      w.out_ += '"';
      Body(body, plain);
      w.out_.append("\": ", w.style_ == Style::Indented ? 3 : 2);
    }
    w.stack_.back().afterKey = true;
  }
  void String(std::string_view body, bool plain) {
    if (!w.BeforeValue() || !w.keep_) return;
    w.out_ += '"';
    Body(body, plain);
    w.out_ += '"';
  }
  void Number(std::string_view text, bool) {
    if (w.BeforeValue() && w.keep_) w.AppendNumber(text);
  }
  // A string's body keeps its spelling unless its text, escapes resolved
  // (\u0031 is "1"), holds the secret: then the masked text is written.
  void Body(std::string_view body, bool plain) {
    if (!w.secret_.empty()) {
      const std::string text = detail::Unquote(body, plain);
      if (text.find(w.secret_) != std::string::npos) {
        AppendStringBody(w.out_, base::Redact(text, w.secret_), kText);
        return;
      }
    }
    AppendStringBody(w.out_, body, kEncoded);
  }
  void Bool(bool v) { w.Bool(v); }
  void Null() { w.Null(); }

  // Go's checkValid allows 10000 levels inside one fragment.
  static void Run(Writer& w, std::string_view fragment, const std::string* typeName) {
    if (w.err_) return;
    RawEmitter e{w};
    const detail::ScanStatus st = detail::Scan(fragment, e, 10000);
    if (st.ok() || w.err_) return;
    base::Error cause = detail::ScanError(st);
    if (!typeName) {
      w.Fail(std::move(cause));
      return;
    }
    w.Fail(base::Error::Wrap(
        "json: error calling MarshalJSON for type " + *typeName + ": " + cause.Text(), {cause}));
  }
};

Writer& Writer::Raw(std::string_view fragment, std::string_view typeName) {
  const std::string name(typeName);
  RawEmitter::Run(*this, fragment, &name);
  return *this;
}

Writer& Writer::Value(const json& root) {
  struct Frame {
    const json* v;
    json::object_t::const_iterator member;  // objects
    std::size_t index = 0;                  // arrays
  };
  std::vector<Frame> stack;
  // Writes a scalar, or opens a container and pushes it.
  auto emit = [&](const json& v) {
    switch (v.type()) {
      case json::value_t::null:
        Null();
        break;
      case json::value_t::boolean:
        Bool(v.get<bool>());
        break;
      case json::value_t::number_integer:
        Int(v.get<json::number_integer_t>());
        break;
      case json::value_t::number_unsigned:
        Uint(v.get<json::number_unsigned_t>());
        break;
      case json::value_t::number_float:
        Double(v.get<json::number_float_t>());
        break;
      case json::value_t::string:
        String(v.get_ref<const std::string&>());
        break;
      case json::value_t::object:
        BeginObject();
        stack.push_back(Frame{&v, v.get_ref<const json::object_t&>().begin()});
        break;
      case json::value_t::array:
        BeginArray();
        stack.push_back(Frame{&v, {}});
        break;
      default:
        if (std::optional<std::string_view> digits = BigIntegerDigits(v)) {
          Raw(*digits, "");
          break;
        }
        Fail(base::Error::New("json: unsupported type: binary"));
        break;
    }
  };
  emit(root);
  while (!stack.empty() && !err_) {
    Frame& f = stack.back();
    if (f.v->is_object()) {
      if (f.member == f.v->get_ref<const json::object_t&>().end()) {
        EndObject();
        stack.pop_back();
        continue;
      }
      const auto& [key, child] = *f.member++;
      Key(key);
      emit(child);  // may grow the stack: f is not used after this
    } else {
      const auto& items = f.v->get_ref<const json::array_t&>();
      if (f.index == items.size()) {
        EndArray();
        stack.pop_back();
        continue;
      }
      emit(items[f.index++]);
    }
  }
  return *this;
}

base::Result<std::string> Writer::Finish() && {
  if (err_) return err_;
  if (!done_ || !stack_.empty()) return Misuse("incomplete value");
  return std::move(out_);
}

namespace {

base::Result<std::string> Encode(const json& v, Style style) {
  Writer w(style);
  w.Value(v);
  return std::move(w).Finish();
}

base::Result<std::string> Reformat(std::string_view text, Style style) {
  Writer w(style);
  RawEmitter::Run(w, text, nullptr);
  return std::move(w).Finish();
}

}  // namespace

base::Result<std::string> Marshal(const json& v) {
  return Encode(v, Style::Compact);
}
base::Result<std::string> MarshalIndent(const json& v) {
  return Encode(v, Style::Indented);
}

base::Result<std::string> EncodeDocument(const json& v, Style style) {
  return EncodeDocumentWith([&](Writer& w) { w.Value(v); }, style);
}

base::Result<std::string> Compact(std::string_view text) {
  return Reformat(text, Style::Compact);
}
base::Result<std::string> Indent(std::string_view text) {
  return Reformat(text, Style::Indented);
}

}  // namespace lib::json
