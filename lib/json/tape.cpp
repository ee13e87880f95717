// The token tape: one scan of a text, and values read from it in place.

#include "lib/json/tape.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "lib/json/read_detail.h"
#include "lib/json/scan.h"

namespace lib::json {

namespace {

using Token = Tape::Token;

// The scanner's handler calls return nothing, so the builder stops a scan by throwing this through
// Scan; Load turns it into an error.
struct TapeTooLong {};

// Writes the scanner's tokens to the tape; a container's first token learns
// where it ends, its end token how many values it holds.
class TapeBuilder {
 public:
  TapeBuilder(std::string_view text, const ParseOptions& o, std::vector<Token>& out)
      : text_(text),
        opts_(o),
        out_(out),
        // A token takes 16 bytes for at least one of text, a container 32
        // for at least two: the tape alone never takes 20 times its text,
        // and this only keeps the whole within the absolute bound.
        budget_(std::min(kMaxMemoryPerByte * std::max(text.size(), kMemoryFloorBytes),
                         o.maxParsedBytes)),
        // Every token takes a byte of text at least: within these bounds
        // no token needs counting.
        counted_(sizeof(Token) * text.size() > budget_ ||
                 text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    // A guess of one token per eight bytes of text; a denser text only makes the vector grow.
    out_.reserve(text.size() / 8 + 4);
  }

  std::size_t inserted = 0;  // suffix bytes a DOM would hold so far

  // Kept for the Begin or End call that follows at once, since those carry no offset of their own.
  void At(std::size_t offset) { at_ = offset; }
  void BeginObject() { Open(Node::kObject); }
  void BeginArray() { Open(Node::kArray); }
  void EndObject() { Close(); }
  void EndArray() { Close(); }
  // Counts on the key, so its value must not count again; a repeated key counts each time.
  void Key(std::string_view body, bool plain) {
    ++open_.back().count;
    Text(body, plain);
  }
  void String(std::string_view body, bool plain) {
    Counted();
    Text(body, plain);
  }
  void Number(std::string_view t, bool integer) {
    Counted();
    Push(Offset(t), Length(t), Node::kNumber, integer ? Tape::kInteger : 0);
  }
  void Bool(bool b) {
    Counted();
    Push(0, 0, b ? Node::kTrue : Node::kFalse, 0);
  }
  void Null() {
    Counted();
    Push(0, 0, Node::kNull, 0);
  }

 private:
  struct Pending {
    std::uint32_t token;
    std::uint32_t count;
    bool array;
  };

  // Valid only for views into text_ itself, which is what the scanner hands over.
  std::size_t Offset(std::string_view t) const {
    return static_cast<std::size_t>(t.data() - text_.data());
  }
  // Without counted_ the whole text is shorter than the 32-bit limit, so no part of it needs the
  // check.
  std::uint32_t Length(std::string_view t) const {
    if (counted_ && t.size() > std::numeric_limits<std::uint32_t>::max()) throw TapeTooLong{};
    return static_cast<std::uint32_t>(t.size());
  }
  // A value inside a list counts as one of its elements (a member was
  // counted with its key).
  void Counted() {
    if (!open_.empty() && open_.back().array) ++open_.back().count;
  }
  // The suffix itself is not stored, only its length added and a flag set; TextAt asks for it
  // again. A body with escapes never gets one.
  void Text(std::string_view body, bool plain) {
    std::uint8_t flags = plain ? Tape::kPlain : 0;
    if (plain && opts_.suffix) {
      const std::size_t added = opts_.suffix(body).size();
      if (added > 0) {
        inserted += added;
        flags |= Tape::kSuffixed;
      }
    }
    Push(Offset(body), Length(body), Node::kString, flags);
  }
  void Open(std::uint8_t kind) {
    // Must come before the push below, so that the enclosing list counts this container and not
    // the container itself.
    Counted();
    open_.push_back({static_cast<std::uint32_t>(out_.size()), 0, kind == Node::kArray});
    Push(at_, 0, kind, 0);
  }
  // For "[1,2]" the tape is array, 1, 2, end: token 0 gets n = 3, the index of the end token, and
  // the end token gets at = 5 and n = 2.
  void Close() {
    const Pending o = open_.back();
    open_.pop_back();
    out_[o.token].n = static_cast<std::uint32_t>(out_.size());
    Push(at_, o.count, Node::kEnd, 0);
  }
  [[gnu::always_inline]] void Push(std::size_t at, std::uint32_t n, std::uint8_t kind,
                                   std::uint8_t flags) {
    if (counted_) {
      spent_ += sizeof(Token);
      // Token indexes are kept in 32 bits, so the tape's length is bounded as well as its bytes.
      if (spent_ > budget_ || out_.size() == std::numeric_limits<std::uint32_t>::max()) {
        throw TapeTooLong{};
      }
    }
    out_.push_back(Token{at, n, kind, flags});
  }

  std::string_view text_;
  const ParseOptions& opts_;
  std::vector<Token>& out_;
  std::vector<Pending> open_;
  std::size_t at_ = 0;
  // Must stay declared before counted_, whose initializer reads it: members are initialized in
  // declaration order.
  std::size_t budget_;
  bool counted_;
  std::size_t spent_ = 0;
};

}  // namespace

// After an error the tape holds no tokens, so Root() may be used only when this returned Ok.
base::Status Tape::Load(std::string_view text, const ParseOptions& options) {
  text_ = text;
  suffix_ = options.suffix;
  tokens_.clear();
  try {
    TapeBuilder b(text, options, tokens_);
    detail::ScanStatus st = detail::Scan(text, b, options.maxDepth);
    if (!st.ok()) {
      // With 3 bytes added to each of two strings, a failure at 20 is reported at 26.
      st.offset += b.inserted;  // every suffix so far lies before the failure
      tokens_.clear();
      return detail::ScanError(st);
    }
  } catch (const TapeTooLong&) {
    tokens_ = {};
    return detail::TooDenseError(text.size(), options.maxParsedBytes);
  } catch (const std::bad_alloc&) {
    tokens_ = {};
    return base::Error::New("out of memory");
  }
  return base::Ok();
}

base::Status Tape::LoadDeferred(const nlohmann::json& deferred) {
  const std::optional<detail::DeferredText> d = detail::DeferredOf(deferred);
  // Returns before Load, so the tape keeps what it held.
  if (!d) return base::Error::New("json: not a deferred value");
  ParseOptions o;
  o.maxDepth = std::numeric_limits<std::size_t>::max();  // checked with the whole text
  o.suffix = d->suffix;
  return Load(d->text, o);
}

std::string Tape::TextAt(std::uint32_t at) const {
  const Token& t = tokens_[at];
  const std::string_view body = text_.substr(t.at, t.n);
  std::string out = detail::Unquote(body, t.flags & kPlain);
  // The flag is set only where a suffix rule gave bytes, so suffix_ is not null here.
  if (t.flags & kSuffixed) out += suffix_(body);
  return out;
}

std::size_t Node::size() const {
  const Token& t = tape_->tokens_[at_];
  if (t.kind != kObject && t.kind != kArray) return 0;
  // Two steps: the container's n leads to its end token, whose n is the count.
  return tape_->tokens_[t.n].n;
}

std::string Node::Text() const {
  return tape_->TextAt(at_);
}

void Node::AssignText(std::string& out) const {
  const Token& t = tape_->tokens_[at_];
  if (Tape::AsWritten(t)) {
    out.assign(tape_->text_.data() + t.at, t.n);
    return;
  }
  out = Text();
}

// The result points into the document or into scratch, so it holds only until scratch changes; two
// views needed at once take two scratch strings.
std::string_view Node::View(std::string& scratch) const {
  const Token& t = tape_->tokens_[at_];
  if (Tape::AsWritten(t)) {
    return tape_->text_.substr(t.at, t.n);
  }
  scratch = Text();
  return scratch;
}

// 1.0 and 1e3 lack kInteger and give nothing; 9223372036854775808 has it, but from_chars reports
// it out of range.
std::optional<std::int64_t> Node::Int() const {
  const Token& t = tape_->tokens_[at_];
  if (t.kind != kNumber || !(t.flags & Tape::kInteger)) return std::nullopt;
  const char* p = tape_->text_.data() + t.at;
  std::int64_t x = 0;
  if (std::from_chars(p, p + t.n, x).ec != std::errc()) return std::nullopt;
  return x;
}

std::size_t Node::TextBytes() const {
  const Token& t = tape_->tokens_[at_];
  if (t.kind != kObject && t.kind != kArray) return 3;
  // The end token's offset is just past the bracket, and the 1 added stands for a comma: "[1,2]"
  // at offset 0 gives 5 - 0 + 1 = 6.
  return tape_->tokens_[t.n].at - t.at + 1;
}

base::Result<nlohmann::json> Node::ToJson() const {
  const Token& t = tape_->tokens_[at_];
  try {
    switch (t.kind) {
      case kString:
        return nlohmann::json(Text());
      case kNumber:
        return detail::NumberValue(tape_->text_.substr(t.at, t.n), t.flags & Tape::kInteger);
      case kTrue:
        return nlohmann::json(true);
      case kFalse:
        return nlohmann::json(false);
      case kNull:
        return nlohmann::json(nullptr);
      default:
        break;
    }
  } catch (const std::bad_alloc&) {
    return base::Error::New("out of memory");
  }
  ParseOptions o;
  o.maxDepth = std::numeric_limits<std::size_t>::max();  // checked with the whole text
  o.suffix = tape_->suffix_;
  o.deferInArrays = true;
  // Only containers get here, as each scalar returned above, so t.n is the index of an end token.
  const std::size_t end = tape_->tokens_[t.n].at;
  return ParseWith(tape_->text_.substr(t.at, end - t.at), o);
}

Node::Iterator& Node::Iterator::operator++() {
  // Steps over a nested container whole, landing just past its end token.
  at_ = tape_->Next(at_);
  return *this;
}

// For a value that is not an array, begin and end are equal, so a loop over it runs zero times.
Node::Iterator Node::begin() const {
  return Iterator(tape_, is_array() ? at_ + 1 : at_);
}

Node::Iterator Node::end() const {
  return Iterator(tape_, is_array() ? tape_->tokens_[at_].n : at_);
}

Node::Members Node::items() const {
  Members m;
  if (!is_object()) return m;
  const std::vector<Token>& tokens = tape_->tokens_;
  const std::uint32_t end = tokens[at_].n;
  m.list.reserve(tokens[end].n);
  bool ordered = true;
  // k stands on a key and k + 1 on its value; the token after that value is the next key or the
  // object's end.
  for (std::uint32_t k = at_ + 1; k < end; k = tape_->Next(k + 1)) {
    const Token& key = tokens[k];
    std::string_view text = tape_->text_.substr(key.at, key.n);
    if (!Tape::AsWritten(key)) {
      if (m.keys.empty()) m.keys.reserve(tokens[end].n);  // no view into it moves
      m.keys.push_back(tape_->TextAt(k));
      text = m.keys.back();
    }
    // Equal neighbours clear the flag too, so a repeated key reaches the pass below even when the
    // keys are in order.
    if (!m.list.empty() && !(m.list.back().first < text)) ordered = false;
    m.list.emplace_back(text, Node(tape_, k + 1));
  }
  if (!ordered) {
    // As a parsed object holds them: by key, the last of a repeated key kept.
    std::stable_sort(m.list.begin(), m.list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Closes the gaps in place: b:1, a:2, a:3 sorts to a:2, a:3, b:1, and a:2 is dropped because
    // its successor has the same key. The sort must be stable, or the last value written might not
    // be the last of its group.
    auto out = m.list.begin();
    for (auto it = m.list.begin(); it != m.list.end(); ++it) {
      if (std::next(it) != m.list.end() && std::next(it)->first == it->first) continue;
      *out++ = *it;
    }
    m.list.erase(out, m.list.end());
  }
  // Views in list may point into keys. Moving m keeps those strings where they are; a copy's list
  // would still view the original's keys.
  return m;
}

std::string_view KindOf(const Node& v) {
  switch (v.Kind()) {
    case Node::kString:
      return "string";
    case Node::kNumber:
      return "number";
    case Node::kTrue:
    case Node::kFalse:
      return "bool";
    case Node::kArray:
      return "array";
    case Node::kObject:
      return "object";
    default:
      return "null";
  }
}

// A value that is not a list passes unchecked. For [1,[2,3],4] the text sum is 3 + 6 + 3 = 12 over
// 3 elements.
base::Status CheckListMemory(const Node& list, std::size_t recordBytes, std::string_view type,
                             std::size_t maxBytes) {
  if (!list.is_array()) return base::Ok();
  std::size_t text = 0;
  for (Node e : list) text += e.TextBytes();
  return detail::ListMemory(list.size(), text, recordBytes, type, maxBytes);
}

}  // namespace lib::json
