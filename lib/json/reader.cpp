// Reading JSON into nlohmann::json with Go's rules, and the typed readers.

#include "lib/json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "lib/json/read_detail.h"
#include "lib/json/scan.h"
#include "lib/json/utf8.h"
#include "lib/json/writer.h"

namespace lib::json {

namespace {

using nlohmann::json;

// Appends the decoded content of a string body (escapes resolved, invalid
// UTF-8 and lone surrogates as U+FFFD, as Go reads them). The scanner has
// already checked the escapes.
constexpr std::array<bool, 256> MakeSpecial() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c == '\\' || c >= 0x80;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecial();

void AppendUnquoted(std::string& out, std::string_view s) {
  const std::size_t n = s.size();
  auto hex4 = [&](std::size_t at) -> int {
    if (at + 6 > n || s[at] != '\\' || s[at + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const char c = s[k];
      v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  };
  detail::AppendTranslated(out, s, kSpecial, [&](std::string& out, std::size_t i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) {
      const detail::Rune r = detail::DecodeRune(s, i);
      if (r.size == 1) {
        detail::AppendRune(out, detail::kRuneError);
      } else {
        out.append(s.data() + i, r.size);
      }
      return i + r.size;
    }
    const char e = s[i + 1];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t r = static_cast<char32_t>(hex4(i));
        if (r >= 0xD800 && r < 0xE000) {
          // A high surrogate pairs with a following low one; anything else
          // is U+FFFD, and the next escape is read on its own.
          const int r2 = hex4(i + 6);
          if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
            detail::AppendRune(
                out, 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(r2) - 0xDC00));
            return i + 12;
          }
          r = detail::kRuneError;
        }
        detail::AppendRune(out, r);
        return i + 6;
      }
      default:
        out += e;
        break;  // " \ /
    }
    return i + 2;
  });
}

}  // namespace

std::string detail::Unquote(std::string_view body, bool plain) {
  if (plain) return std::string(body);
  std::string out;
  out.reserve(body.size());
  AppendUnquoted(out, body);
  return out;
}

namespace {

// A float literal that from_chars finds out of range: an infinity when its
// magnitude is huge, a signed zero when it is tiny (Go's ParseFloat gives 0
// without an error there).
double OutOfRange(std::string_view t) {
  const bool negative = t[0] == '-';
  long long order = 0;  // decimal exponent of the first significant digit
  bool seenDigit = false, seenPoint = false;
  long long intDigits = 0, leadingFracZeros = 0;
  std::size_t i = negative ? 1 : 0;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    const char c = t[i];
    if (c == '.') {
      seenPoint = true;
      continue;
    }
    if (!seenDigit && c == '0') {
      if (seenPoint) ++leadingFracZeros;
      continue;
    }
    if (!seenDigit) seenDigit = true;
    if (!seenPoint) ++intDigits;
  }
  long long exp = 0;
  if (i < t.size()) {
    ++i;
    bool expNegative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) expNegative = t[i++] == '-';
    for (; i < t.size(); ++i) {
      if (exp < 1'000'000'000) exp = exp * 10 + (t[i] - '0');
    }
    if (expNegative) exp = -exp;
  }
  order = (intDigits > 0 ? intDigits - 1 : -(leadingFracZeros + 1)) + exp;
  const double magnitude = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

double ParseFloat(std::string_view t) {
  double d = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) return OutOfRange(t);
  return d;
}

// A deferred element: a binary value of its own subtype holding where its
// text is and how to read it.
constexpr std::uint64_t kDeferredSubtype = 0x636f72766a736f6e;  // never produced by Parse

// How many lists deep elements are deferred. Each level scans its text once
// more, so a bound keeps arrays nested in arrays from costing quadratic time.
constexpr int kDeferLevels = 4;

struct DeferredRef {
  const char* data;
  std::size_t size;
  std::string_view (*suffix)(std::string_view);
  int levels;  // how deep its own parse defers elements in turn
};

json MakeDeferred(std::string_view text, std::string_view (*suffix)(std::string_view), int levels) {
  const DeferredRef ref{text.data(), text.size(), suffix, levels};
  json::binary_t::container_type bytes(sizeof ref);
  std::memcpy(bytes.data(), &ref, sizeof ref);
  return json::binary(std::move(bytes), kDeferredSubtype);
}

// A whole number beyond 64 bits keeps its digits: a binary value of its own
// subtype holding the literal, read as a float where a number is wanted and
// written back digit for digit.
constexpr std::uint64_t kBigIntegerSubtype = 0x636f72766e756d62;

json MakeBigInteger(std::string_view digits) {
  return json::binary(json::binary_t::container_type(digits.begin(), digits.end()),
                      kBigIntegerSubtype);
}

}  // namespace

json detail::NumberValue(std::string_view t, bool integer) {
  if (integer) {
    if (t[0] == '-') {
      int64_t x = 0;
      if (std::from_chars(t.data(), t.data() + t.size(), x).ec == std::errc()) return x;
    } else {
      uint64_t x = 0;
      if (std::from_chars(t.data(), t.data() + t.size(), x).ec == std::errc()) return x;
    }
    // A float64 that writes back as these very digits loses nothing (our
    // writer prints 1e20 so); any other keeps its digits.
    const double d = ParseFloat(t);
    auto written = Marshal(json(d));
    if (written.ok() && *written == t) return d;
    return MakeBigInteger(t);
  }
  return ParseFloat(t);
}

namespace {

const DeferredRef* RefOf(const json& v, DeferredRef& ref) {
  if (!v.is_binary()) return nullptr;
  const json::binary_t& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kDeferredSubtype || b.size() != sizeof ref) return nullptr;
  std::memcpy(&ref, b.data(), sizeof ref);
  return &ref;
}

// What the DOM holds per token, allocator overhead included (measured with
// the worst shapes). A document whose DOM would take more than its share of
// kMaxMemoryPerByte times its text (the text itself and the records made
// from it take the rest) is refused before it is built.
constexpr std::size_t kValueCost = 32;      // a number, a flag or null: its slot, lists' growth
constexpr std::size_t kStringCost = 80;     // a text: its slot and its own allocation
constexpr std::size_t kHeapCost = 32;       // and its characters, when too long to be inline
constexpr std::size_t kMemberCost = 96;     // a member: its tree node and key
constexpr std::size_t kContainerCost = 96;  // an object or list: its slot and its own allocation
constexpr std::size_t kDeferredCost = 128;  // an element kept as a reference to its text
// The DOM's share: the text itself, its copies on the way in and the
// records made from it take the rest.
constexpr std::size_t kDomShare = kMaxMemoryPerByte / 2;

}  // namespace

std::size_t detail::ReadBudget(std::size_t textBytes, const ParseOptions& o) {
  return std::min(kDomShare * std::max(textBytes, kMemoryFloorBytes),
                  o.maxParsedBytes / kMaxMemoryPerByte * kDomShare);
}

std::optional<detail::DeferredText> detail::DeferredOf(const json& v) {
  DeferredRef ref;
  if (!RefOf(v, ref)) return std::nullopt;
  return DeferredText{std::string_view(ref.data, ref.size), ref.suffix};
}

namespace {

struct TooDense {};

// Builds the DOM from the scanner's tokens, in place and without recursion.
class DomBuilder {
 public:
  DomBuilder(std::string_view text, const ParseOptions& o, int levels)
      : text_(text),
        opts_(o),
        levels_(o.deferInArrays ? levels : 0),
        budget_(detail::ReadBudget(text.size(), o)) {}

  json root;
  std::size_t inserted = 0;  // suffix bytes appended so far

  void At(std::size_t offset) { at_ = offset; }
  void BeginObject() { Open(json::value_t::object); }
  void BeginArray() { Open(json::value_t::array); }
  void EndObject() { Close(); }
  void EndArray() { Close(); }
  void Key(std::string_view body, bool plain) {
    const std::string_view suffix = Suffix(body, plain);
    if (skip_) return;
    Spend(kMemberCost + (body.size() > 15 ? body.size() + kHeapCost : 0));
    auto& members = stack_.back()->get_ref<json::object_t&>();
    std::string key = detail::Unquote(body, plain);
    key += suffix;
    // Keys mostly come in byte order: one past the last goes in at the end
    // without a search. A repeated key: the later value wins, as in Go.
    if (members.empty() || std::prev(members.end())->first < key) {
      slot_ = &members.emplace_hint(members.end(), std::move(key), json())->second;
    } else {
      slot_ = &members[std::move(key)];
    }
  }
  void String(std::string_view body, bool plain) {
    const std::string_view suffix = Suffix(body, plain);
    if (skip_) return;
    Spend(kStringCost + (body.size() > 15 ? body.size() + kHeapCost : 0));
    json* v = Next();
    *v = detail::Unquote(body, plain);
    if (!suffix.empty()) v->get_ref<std::string&>() += suffix;
  }
  void Number(std::string_view t, bool integer) {
    if (skip_) return;
    Spend(kValueCost);
    *Next() = detail::NumberValue(t, integer);
  }
  void Bool(bool b) {
    if (skip_) return;
    Spend(kValueCost);
    *Next() = b;
  }
  void Null() {
    if (skip_) return;
    Spend(kValueCost);
    *Next() = nullptr;
  }

 private:
  std::string_view Suffix(std::string_view body, bool plain) {
    if (!opts_.suffix || !plain) return {};
    const std::string_view suffix = opts_.suffix(body);
    inserted += suffix.size();
    return suffix;
  }
  json* Next() {
    if (stack_.empty()) return &root;
    json* top = stack_.back();
    if (top->is_array()) {
      auto& items = top->get_ref<json::array_t&>();
      items.emplace_back();
      return &items.back();
    }
    return slot_;
  }
  void Open(json::value_t t) {
    if (skip_) {
      ++skip_;
      return;
    }
    if (levels_ > 0 && !stack_.empty() && stack_.back()->is_array()) {
      skip_ = 1;  // scanned to its end, kept as text
      skipStart_ = at_;
      return;
    }
    Spend(kContainerCost);
    json* v = Next();
    *v = json(t);
    stack_.push_back(v);
  }
  void Close() {
    if (skip_) {
      if (--skip_ == 0) {
        Spend(kDeferredCost);
        *Next() =
            MakeDeferred(text_.substr(skipStart_, at_ - skipStart_), opts_.suffix, levels_ - 1);
      }
      return;
    }
    stack_.pop_back();
  }
  // Counts what the DOM will hold; past the budget the read stops.
  void Spend(std::size_t bytes) {
    spent_ += bytes;
    if (spent_ > budget_) throw TooDense{};
  }

  std::string_view text_;
  const ParseOptions& opts_;
  int levels_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
  std::size_t at_ = 0;
  std::size_t skip_ = 0;  // depth inside a deferred element
  std::size_t skipStart_ = 0;
  std::size_t budget_;
  std::size_t spent_ = 0;
};

struct NullHandler {
  void BeginObject() {}
  void EndObject() {}
  void BeginArray() {}
  void EndArray() {}
  void Key(std::string_view, bool) {}
  void String(std::string_view, bool) {}
  void Number(std::string_view, bool) {}
  void Bool(bool) {}
  void Null() {}
};

base::Error TypeErrorOf(const json& v, const std::string& type, Where w) {
  return TypeError(KindOf(v), type, w.record, w.field);
}

// An integer target from an integer literal only.
template <class T>
base::Status ReadInteger(const json& v, T& out, Where w) {
  if (v.is_null()) return base::Ok();
  if (v.is_number_unsigned()) {
    const auto x = v.get<json::number_unsigned_t>();
    if (x <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(x);
      return base::Ok();
    }
  } else if (v.is_number_integer()) {
    const auto x = v.get<json::number_integer_t>();
    if constexpr (std::is_signed_v<T>) {
      if (x >= std::numeric_limits<T>::min() && x <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(x);
        return base::Ok();
      }
    } else if (x >= 0) {
      out = static_cast<T>(x);
      return base::Ok();
    }
  }
  return TypeErrorOf(v, GoTypeName<T>::Get(), w);
}

// A floating-point target from any number within its range.
template <class T>
base::Status ReadFloat(const json& v, T& out, Where w) {
  if (v.is_null()) return base::Ok();
  if (v.is_number() || BigIntegerDigits(v)) {
    const std::optional<std::string_view> digits = BigIntegerDigits(v);
    const double d = digits ? ParseFloat(*digits) : v.get<double>();
    if (std::isfinite(d) && std::fabs(d) <= static_cast<double>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(d);
      return base::Ok();
    }
  }
  return TypeErrorOf(v, GoTypeName<T>::Get(), w);
}

}  // namespace

base::Result<json> Parse(std::string_view text) {
  return Parse(text, kMaxDepth);
}

base::Result<json> Parse(std::string_view text, std::size_t maxDepth) {
  ParseOptions o;
  o.maxDepth = maxDepth;
  return ParseWith(text, o);
}

namespace {

std::string SizeText(std::size_t n) {
  if (n >= (std::size_t{1} << 30)) {
    return std::to_string(n >> 30) + "." + std::to_string(((n >> 20) & 1023) * 10 / 1024) + " GiB";
  }
  if (n >= (std::size_t{1} << 20)) return std::to_string((n + (1 << 19)) >> 20) + " MiB";
  if (n >= 1024) return std::to_string((n + 512) >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

}  // namespace

base::Error detail::TooDenseError(std::size_t textBytes, std::size_t maxParsedBytes) {
  std::string limit = std::to_string(kMaxMemoryPerByte) + " times its size";
  if (maxParsedBytes / kMaxMemoryPerByte < std::max(textBytes, kMemoryFloorBytes)) {
    limit = SizeText(maxParsedBytes);
  }
  return base::Error::New("json: a document of " + SizeText(textBytes) + " would take more than " +
                          limit + " in memory to read");
}

namespace {

base::Result<json> Build(std::string_view text, const ParseOptions& options, int levels) {
  // The builder's DOM is given up before the error is made, so an answer
  // that ran out of room has the room back for its report.
  std::optional<DomBuilder> b(std::in_place, text, options, levels);
  try {
    detail::ScanStatus st = detail::Scan(text, *b, options.maxDepth);
    if (!st.ok()) {
      st.offset += b->inserted;  // every suffix so far lies before the failure
      return detail::ScanError(st);
    }
  } catch (const TooDense&) {
    Release(b->root);
    b.reset();
    return detail::TooDenseError(text.size(), options.maxParsedBytes);
  } catch (const std::exception&) {
    Release(b->root);
    b.reset();
    return base::Error::New("out of memory");
  }
  return std::move(b->root);
}

}  // namespace

base::Result<json> ParseWith(std::string_view text, const ParseOptions& options) {
  return Build(text, options, kDeferLevels);
}

std::optional<std::string_view> BigIntegerDigits(const json& v) {
  if (!v.is_binary()) return std::nullopt;
  const json::binary_t& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kBigIntegerSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

bool IsDeferred(const json& v) {
  DeferredRef ref;
  return RefOf(v, ref) != nullptr;
}

base::Status detail::ListMemory(std::size_t count, std::size_t textBytes, std::size_t recordBytes,
                                std::string_view type, std::size_t maxBytes) {
  const std::size_t need = count * recordBytes;
  if (need > maxBytes) {
    return base::Error::New("json: " + std::to_string(count) + " entries of " + std::string(type) +
                            " would take " + SizeText(need) + ", more than the " +
                            SizeText(maxBytes) + " one document may take");
  }
  if (need <= kMaxMemoryPerByte * std::max(textBytes, kMemoryFloorBytes)) return base::Ok();
  return base::Error::New("json: " + std::to_string(count) + " entries of " + std::string(type) +
                          " would take " + SizeText(need) + ", more than " +
                          std::to_string(kMaxMemoryPerByte) + " times their " +
                          SizeText(textBytes) + " of text");
}

base::Status CheckListMemory(const json& list, std::size_t recordBytes, std::string_view type,
                             std::size_t maxBytes) {
  if (!list.is_array()) return base::Ok();
  std::size_t text = 0;
  for (const json& e : list) {
    DeferredRef ref;
    text += RefOf(e, ref) ? ref.size + 1 : 3;  // a value of its own: at least "{}" and a comma
  }
  return detail::ListMemory(list.size(), text, recordBytes, type, maxBytes);
}

namespace {

base::Result<json> ParseRef(const DeferredRef& ref, bool deferInArrays) {
  ParseOptions o;
  o.maxDepth = std::numeric_limits<std::size_t>::max();  // checked with the whole text
  o.suffix = ref.suffix;
  o.deferInArrays = deferInArrays;
  return Build(std::string_view(ref.data, ref.size), o, ref.levels);
}

}  // namespace

base::Result<json> ParseDeferred(const json& v) {
  DeferredRef ref;
  if (!RefOf(v, ref)) {
    try {
      return v;
    } catch (const std::exception&) {
      return base::Error::New("out of memory");
    }
  }
  return ParseRef(ref, true);
}

base::Result<json> Resolve(const json& v) {
  json out;
  try {
    out = v;
    std::vector<json*> todo{&out};
    while (!todo.empty()) {
      json* x = todo.back();
      todo.pop_back();
      DeferredRef ref;
      if (RefOf(*x, ref)) {
        base::Result<json> whole = ParseRef(ref, false);
        if (!whole) return whole.error();
        *x = std::move(*whole);
      } else if (x->is_structured()) {
        for (json& e : *x) todo.push_back(&e);
      }
    }
    return out;
  } catch (const std::exception&) {
    Release(out);
    return base::Error::New("out of memory");
  }
}

void Release(json& root) noexcept {
  // Each container is emptied from its last element back, going down into
  // a last element that is a container before it is removed, so every
  // value removed holds nothing. The path down is kept in a fixed array;
  // past its depth the oldest part is forgotten and found again from the
  // root when needed.
  constexpr std::size_t kPath = 64;
  json* path[kPath];
  std::size_t depth = 0;
  bool forgot = false;
  auto last = [](json& x) -> json& {
    if (x.is_array()) return x.get_ref<json::array_t&>().back();
    return std::prev(x.get_ref<json::object_t&>().end())->second;
  };
  auto dropLast = [](json& x) {
    if (x.is_array()) {
      x.get_ref<json::array_t&>().pop_back();
    } else {
      json::object_t& o = x.get_ref<json::object_t&>();
      o.erase(std::prev(o.end()));
    }
  };
  if (!root.is_structured()) {
    root = nullptr;
    return;
  }
  path[depth++] = &root;
  while (depth > 0) {
    json& x = *path[depth - 1];
    if (x.empty()) {
      --depth;
      if (depth > 0) {
        dropLast(*path[depth - 1]);  // x was its last element
      } else if (forgot) {
        forgot = false;
        path[depth++] = &root;
      }
      continue;
    }
    json& next = last(x);
    if (!next.is_structured() || next.empty()) {
      dropLast(x);
      continue;
    }
    if (depth == kPath) {
      std::memmove(path, path + 1, (kPath - 1) * sizeof path[0]);
      --depth;
      forgot = true;
    }
    path[depth++] = &next;
  }
}

bool Valid(std::string_view text) {
  NullHandler h;
  return detail::Scan(text, h, kMaxDepth).ok();
}

std::string_view KindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::binary: {
      if (BigIntegerDigits(v)) return "number";
      DeferredRef ref;
      if (RefOf(v, ref) && ref.size > 0) return ref.data[0] == '[' ? "array" : "object";
      return "null";
    }
    default:
      return "null";
  }
}

base::Error TypeError(std::string_view value, std::string_view type, std::string_view record,
                      std::string_view field) {
  std::string text = "json: cannot unmarshal ";
  text += value;
  if (!record.empty() || !field.empty()) {
    text += " into Go struct field ";
    text += record;
    text += '.';
    text += field;
  } else {
    text += " into Go value";
  }
  text += " of type ";
  text += type;
  return base::Error::WithPayload(
      text, UnmarshalTypeError{std::string(value), std::string(type), std::string(record),
                               std::string(field)});
}

bool EqualFoldKey(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb && detail::FoldRune(ca) != detail::FoldRune(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    const detail::Rune ra = detail::DecodeRune(a, i);
    const detail::Rune rb = detail::DecodeRune(b, j);
    if (ra.value != rb.value && detail::FoldRune(ra.value) != detail::FoldRune(rb.value)) {
      return false;
    }
    i += ra.size;
    j += rb.size;
  }
  return i == a.size() && j == b.size();
}

json* Find(json& object, std::string_view key) {
  return const_cast<json*>(Find(std::as_const(object), key));
}

const json* Find(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const json::object_t&>();
  if (auto it = members.find(key); it != members.end()) return &it->second;
  for (const auto& [k, v] : members) {
    if (EqualFoldKey(k, key)) return &v;
  }
  return nullptr;
}

const json* Member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = object.get_ref<const json::object_t&>();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

std::optional<std::string> StringMember(const json& object, std::string_view key) {
  const json* m = Member(object, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get_ref<const std::string&>();
}

std::optional<double> NumberMember(const json& object, std::string_view key) {
  const json* m = Member(object, key);
  if (!m || m->is_null()) return std::nullopt;
  double d = 0;
  if (!Read(*m, d)) return std::nullopt;
  return d;
}

const json* ObjectMember(const json& object, std::string_view key) {
  const json* m = Member(object, key);
  return m && m->is_object() ? m : nullptr;
}

base::Status Read(const json& v, std::string& out, Where w) {
  if (v.is_null()) return base::Ok();
  if (!v.is_string()) return TypeErrorOf(v, "string", w);
  out = v.get_ref<const std::string&>();
  return base::Ok();
}

base::Status Take(json& v, std::string& out, Where w) {
  if (v.is_null()) return base::Ok();
  if (!v.is_string()) return TypeErrorOf(v, "string", w);
  out = std::move(v.get_ref<std::string&>());
  return base::Ok();
}

base::Status Read(const json& v, bool& out, Where w) {
  if (v.is_null()) return base::Ok();
  if (!v.is_boolean()) return TypeErrorOf(v, "bool", w);
  out = v.get<bool>();
  return base::Ok();
}

base::Status Read(const json& v, int64_t& out, Where w) {
  return ReadInteger(v, out, w);
}
base::Status Read(const json& v, int32_t& out, Where w) {
  return ReadInteger(v, out, w);
}
base::Status Read(const json& v, uint64_t& out, Where w) {
  return ReadInteger(v, out, w);
}
base::Status Read(const json& v, double& out, Where w) {
  return ReadFloat(v, out, w);
}
base::Status Read(const json& v, float& out, Where w) {
  return ReadFloat(v, out, w);
}

base::Status Take(json& v, json& out, Where) {
  out = std::move(v);
  return base::Ok();
}

base::Status Read(const json& v, json& out, Where) {
  out = v;
  return base::Ok();
}

}  // namespace lib::json
