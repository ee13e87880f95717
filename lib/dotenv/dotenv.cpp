// The settings-file reader: lines, quotes, comments and loading.

#include "lib/dotenv/dotenv.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "lib/base/fmt.h"
#include "lib/sys/fs.h"

namespace lib::dotenv {

using lib::base::Error;
using lib::base::Result;

namespace {

// Spaces within a line ('\r' of a lone CR too).
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

bool IsKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

Error LineError(int line, const std::string& what) {
  return Error::New("line " + std::to_string(line) + ": " + what);
}

char Unescape(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return c;
  }
}

}  // namespace

Result<Entries> Parse(std::string_view input, std::vector<Span>* spans) {
  if (spans) spans->clear();
  if (size_t nul = input.find('\0'); nul != std::string_view::npos) {
    // A NUL would cut the value short where the environment holds it.
    return LineError(1 + static_cast<int>(std::count(input.begin(), input.begin() + nul, '\n')),
                     "NUL character");
  }
  std::string text;
  text.reserve(input.size());
  for (size_t k = 0; k < input.size(); ++k) {
    if (input[k] == '\r' && k + 1 < input.size() && input[k + 1] == '\n') continue;
    text += input[k];
  }

  Entries out;
  out.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '=')));
  size_t i = 0;
  int line = 1;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    size_t lineEnd = text.find('\n', i);
    if (lineEnd == std::string::npos) lineEnd = n;
    if (c == '#') {
      i = lineEnd;
      continue;
    }

    std::string_view rest(text.data() + i, lineEnd - i);
    if (rest.size() > 6 && rest.starts_with("export") && IsBlank(rest[6])) {
      i += 6;
      while (i < lineEnd && IsBlank(text[i])) ++i;
    }
    size_t keyStart = i;
    while (i < lineEnd && text[i] != '=') ++i;
    if (i == lineEnd) return LineError(line, "expected KEY=value");
    std::string_view key = TrimBlanks(std::string_view(text.data() + keyStart, i - keyStart));
    if (key.empty()) return LineError(line, "empty variable name");
    for (char k : key) {
      if (!IsKeyChar(k)) {
        return LineError(line, "unexpected character " + lib::base::Quote(std::string(1, k)) +
                                   " in variable name");
      }
    }
    ++i;  // past '='
    while (i < lineEnd && IsBlank(text[i])) ++i;

    if (i < n && (text[i] == '"' || text[i] == '\'')) {
      const char quote = text[i];
      const int startLine = line;
      std::string value;
      size_t j = i + 1;
      bool closed = false;
      for (; j < n; ++j) {
        char ch = text[j];
        if (ch == quote) {
          closed = true;
          break;
        }
        if (quote == '"' && ch == '\\' && j + 1 < n) {
          ch = text[++j];
          if (ch == '\n') ++line;
          value += Unescape(ch);
          continue;
        }
        if (ch == '\n') ++line;
        value += ch;
      }
      if (!closed) return LineError(startLine, "unterminated quoted value");
      out.push_back({std::string(key), std::move(value)});
      if (spans) spans->push_back({startLine, line});
      i = j + 1;  // what follows on the line is read as a comment or another entry
      continue;
    }

    // Unquoted: up to the line's end or a '#' that follows a space.
    size_t valueEnd = lineEnd;
    for (size_t k = i; k < lineEnd; ++k) {
      if (text[k] == '#' && IsBlank(text[k - 1])) {
        valueEnd = k;
        break;
      }
    }
    out.push_back({std::string(key),
                   std::string(TrimBlanks(std::string_view(text.data() + i, valueEnd - i)))});
    if (spans) spans->push_back({line, line});
    i = lineEnd;
  }
  return out;
}

Result<std::optional<Entry>> ParseLine(std::string_view line) {
  Entries entries = TRY(Parse(line));
  if (entries.size() != 1) return std::optional<Entry>();
  return std::optional<Entry>(std::move(entries[0]));
}

std::optional<Opening> OpeningOf(std::string_view line) {
  auto isNameStart = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  auto isName = [&](char c) { return isNameStart(c) || (c >= '0' && c <= '9'); };
  auto skipBlanks = [&](size_t i) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    return i;
  };
  auto keyAt = [&](size_t start) -> std::optional<Opening> {
    if (start >= line.size() || !isNameStart(line[start])) return std::nullopt;
    size_t end = start;
    while (end < line.size() && isName(line[end])) ++end;
    size_t eq = skipBlanks(end);
    if (eq >= line.size() || line[eq] != '=') return std::nullopt;
    return Opening{std::string(line.substr(start, end - start)), line.substr(eq + 1)};
  };
  size_t i = skipBlanks(0);
  if (line.substr(i, 6) == "export" && i + 6 < line.size() && IsBlank(line[i + 6])) {
    if (auto opening = keyAt(skipBlanks(i + 6))) return opening;
  }
  return keyAt(i);  // "export" may be the key itself
}

Result<Entries> Read(const std::string& path) {
  std::string text = TRY(lib::sys::ReadRegularFile(path, kMaxFileBytes));
  auto entries = Parse(text);
  if (!entries.ok()) {
    return Error::Wrap(path + ": " + entries.error().Text(), {entries.error()});
  }
  return entries;
}

std::string FormatValue(std::string_view value) {
  auto readsBack = [&](const std::string& written) {
    auto e = Parse("K=" + written);
    return e.ok() && e->size() == 1 && (*e)[0].value == value;
  };
  std::string plain(value);
  if (readsBack(plain)) return plain;
  if (value.find('\'') == std::string_view::npos) return "'" + plain + "'";
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::optional<std::string> Lookup(const Entries& entries, std::string_view key) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->key == key) return it->value;
  }
  return std::nullopt;
}

std::map<std::string, std::string> ToMap(const Entries& entries) {
  std::map<std::string, std::string> m;
  for (const Entry& e : entries) m[e.key] = e.value;
  return m;
}

namespace {

// The environment blocks made by Apply. They are never freed: getenv may hand
// out pointers into them, and a later setenv copies the array it finds.
std::mutex g_blocksMu;
std::deque<std::vector<char*>>& Blocks() {
  // Leaked on purpose: the environment is read until the very end of the program.
  static auto* blocks = new std::deque<std::vector<char*>>();
  return *blocks;
}
// Every "KEY=value" string Apply made, kept here too: unsetenv drops a
// variable from the environment, and its string must stay owned (and
// reachable) all the same.
std::deque<std::unique_ptr<char[]>>& Strings() {
  static auto* strings = new std::deque<std::unique_ptr<char[]>>();
  return *strings;
}

}  // namespace

Result<std::vector<std::string>> Apply(const Entries& entries) {
  // setenv looks through the whole environment for every variable it sets,
  // so a large file would take quadratic time: the new variables join the
  // environment in one new block instead.
  std::unordered_set<std::string_view> defined;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    defined.insert(kv.substr(0, kv.find('=')));
  }
  const std::map<std::string, std::string> last = ToMap(entries);  // the later value wins
  std::vector<std::string> set;
  std::vector<char*> added;
  std::vector<std::unique_ptr<char[]>> owning;
  for (const Entry& e : entries) {
    if (e.key.empty() || e.key.find('=') != std::string::npos) {
      return Error::New("setenv " + e.key + ": " + lib::sys::ErrnoText(EINVAL));
    }
    if (!defined.insert(e.key).second) continue;  // defined, or met before in the file
    const std::string& value = last.at(e.key);
    std::string kv = e.key + "=" + value;
    auto owned = std::make_unique<char[]>(kv.size() + 1);
    std::memcpy(owned.get(), kv.c_str(), kv.size() + 1);
    added.push_back(owned.get());
    owning.push_back(std::move(owned));
    set.push_back(e.key);
  }
  if (added.empty()) return set;
  std::lock_guard<std::mutex> lock(g_blocksMu);
  for (auto& o : owning) Strings().push_back(std::move(o));
  std::vector<char*> block;
  for (char** e = environ; e && *e; ++e) block.push_back(*e);
  block.insert(block.end(), added.begin(), added.end());
  block.push_back(nullptr);
  Blocks().push_back(std::move(block));
  environ = Blocks().back().data();
  return set;
}

lib::base::Status Load(const std::string& path) {
  Entries entries = TRY(Read(path));
  TRY(Apply(entries));
  return lib::base::Ok();
}

}  // namespace lib::dotenv
