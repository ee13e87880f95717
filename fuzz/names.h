#pragma once

// A reading of the rule of names a changeset's files may have, written here
// from the rule's words and apart from its code, for the targets that check
// what the rule lets through (patch, extract). A path is taken when it is
// UTF-8 without a control character (C0 but the tab, DEL, C1) or a
// backslash, relative, and every element is neither empty, "." nor "..",
// holds at most 255 bytes and names no .git or .corvane folder on any disk:
// in any letter case, with HFS+'s ignorable code points left out, NTFS's
// trailing dots and blanks and its ":" stream cut off, or as NTFS's short
// name of one. Names that a disk ignoring letter case or normalising names
// keeps as one are twins: their NFC forms with each code point folded (the
// lower case of its upper case) are the same.

#include <utf8proc.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// The code points of a text, or nullopt when it is not UTF-8 (a stray or
// missing continuation byte, an overlong form, a surrogate, past U+10FFFF).
inline std::optional<std::u32string> CodePoints(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    size_t more = 0;
    char32_t r = lead, least = 0;
    if (lead >= 0xf0 && lead <= 0xf4) {
      more = 3, r = lead & 0x07, least = 0x10000;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      more = 2, r = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      more = 1, r = lead & 0x1f, least = 0x80;
    } else if (lead >= 0x80) {
      return std::nullopt;
    }
    if (s.size() - i <= more) return std::nullopt;
    for (size_t k = 1; k <= more; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xc0) != 0x80) return std::nullopt;
      r = (r << 6) | (c & 0x3f);
    }
    if (r < least || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return std::nullopt;
    out += r;
    i += more + 1;
  }
  return out;
}

inline std::string Utf8(const std::u32string& runes) {
  std::string out;
  for (char32_t r : runes) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xc0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3f));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xe0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (r & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (r & 0x3f));
    }
  }
  return out;
}

inline std::string NFC(const std::string& s) {
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
      &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0) std::abort();  // only UTF-8 comes here
  std::string composed(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  std::free(out);
  return composed;
}

// The code points HFS+ leaves out when it compares names.
inline bool HFSIgnorable(char32_t r) {
  return (r >= 0x200c && r <= 0x200f) || (r >= 0x202a && r <= 0x202e) ||
         (r >= 0x206a && r <= 0x206f) || r == 0xfeff;
}

// A UTF-8 name as a disk that ignores case and normalises names keeps it,
// HFS+'s ignorable code points left out when `hfs`.
inline std::string Folded(const std::string& name, bool hfs) {
  const std::u32string composed = *CodePoints(NFC(name));
  std::u32string runes;
  for (char32_t r : composed) {
    if (hfs && HFSIgnorable(r)) continue;
    const auto upper = utf8proc_toupper(static_cast<utf8proc_int32_t>(r));
    runes += static_cast<char32_t>(utf8proc_tolower(upper));
  }
  return NFC(Utf8(runes));
}

// Whether a UTF-8 element is .git or .corvane on NTFS or HFS+, or the short
// (8.3) name NTFS gives one: its first six characters, a tilde and 1 to 4.
inline bool NamesAReservedFolder(const std::string& element) {
  std::string key = Folded(element, true);
  key = key.substr(0, key.find(':'));
  while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
  for (const std::string bare : {"git", "corvane"}) {
    if (key == "." + bare) return true;
    const std::string stem = bare.substr(0, 6) + "~";
    if (key.size() == stem.size() + 1 && key.starts_with(stem) && key.back() >= '1' &&
        key.back() <= '4') {
      return true;
    }
  }
  return false;
}

// What the rule refuses in a path, by its words; empty when it takes it.
inline std::string RefusedName(std::string_view path) {
  if (path.empty()) return "an empty path";
  const std::optional<std::u32string> runes = CodePoints(path);
  if (!runes) return "a path that is not UTF-8";
  for (char32_t r : *runes) {
    if ((r < 0x20 && r != '\t') || (r >= 0x7f && r <= 0x9f)) return "a control character";
    if (r == '\\') return "a backslash";
  }
  if (path[0] == '/') return "an absolute path";
  for (size_t start = 0;;) {
    const size_t end = path.find('/', start);
    const std::string part(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (part.empty() || part == "." || part == "..") return "an empty, . or .. element";
    if (part.size() > 255) return "an element longer than 255 bytes";
    if (NamesAReservedFolder(part)) return "a .git or .corvane folder on some disk";
    if (end == std::string_view::npos) return "";
    start = end + 1;
  }
}

// Names written together, their folders too: the first pair a disk that
// ignores case or normalises names keeps as one (twins), or one name both a
// file and a folder. Only names the rule takes come here.
class Twins {
 public:
  // A description of the pair, empty when there is none.
  std::string Add(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (std::string pair = add(path.substr(0, slash), true); !pair.empty()) return pair;
    }
    return add(path, false);
  }

 private:
  std::string add(const std::string& name, bool folder) {
    auto [at, fresh] = seen_.try_emplace(Folded(name, false), name, folder);
    if (fresh || (at->second.first == name && at->second.second == folder)) return "";
    return at->second.first + (at->second.second ? "/" : "") + " and " + name + (folder ? "/" : "");
  }
  std::map<std::string, std::pair<std::string, bool>> seen_;
};

}  // namespace fuzz
