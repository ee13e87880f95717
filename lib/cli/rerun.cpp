// A command line written back out: the words of a run as it was given, and
// their quoting for a POSIX shell.

#include <algorithm>

#include "lib/base/text.h"
#include "lib/cli/command.h"

namespace lib::cli {

namespace {

// Letters, digits and the punctuation no POSIX shell gives a meaning to.
bool plainByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("@%+=:,./_-").find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether a character must not reach a terminal raw: a C0 control but the
// line break and the tab, DEL, a C1 control, or a byte that is not UTF-8.
bool unshowable(const lib::base::RuneAt& r) {
  if (r.rune == lib::base::RuneError && r.size == 1) return true;
  if (r.rune == '\n' || r.rune == '\t') return false;
  return r.rune < 0x20 || (r.rune >= 0x7f && r.rune <= 0x9f);
}

void octalByte(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string ShellQuote(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return plainByte(static_cast<unsigned char>(c));
      })) {
    return std::string(word);
  }
  std::string out = "'";
  bool inPrintf = false;
  while (!word.empty()) {
    lib::base::RuneAt r = lib::base::DecodeRune(word);
    std::string_view seq = word.substr(0, static_cast<size_t>(r.size));
    word.remove_prefix(seq.size());
    if (unshowable(r)) {
      if (!inPrintf) out += "'\"$(printf '";
      inPrintf = true;
      for (char c : seq) octalByte(out, static_cast<unsigned char>(c));
      continue;
    }
    if (inPrintf) out += "')\"'";
    inPrintf = false;
    if (r.rune == '\'') {
      out += "'\\''";
    } else {
      out += seq;
    }
  }
  if (inPrintf) out += "')\"'";
  return out + "'";
}

std::string ShellLine(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += ShellQuote(w);
  }
  return out;
}

std::vector<std::string> Command::RerunWords(
    const Args& args, const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> flagWords;
  auto add = [&](const Flag& f, const std::vector<std::string>& values) {
    for (const std::string& v : values) {
      if (!f.value->IsBool()) {
        flagWords.push_back("--" + f.name);
        flagWords.push_back(v);
      } else if (v == "true") {
        flagWords.push_back("--" + f.name);
      } else {
        flagWords.push_back("--" + f.name + "=" + v);
      }
    }
  };
  std::vector<const FlagSet*> sets = {&flags_};
  for (const Command* c = this; c; c = c->parent_) sets.push_back(&c->persistent_);
  // A local flag shadows an inherited one of the same name.
  std::vector<std::string> placed;
  for (const FlagSet* fs : sets) {
    for (const Flag* f : fs->InOrder()) {
      if (std::find(placed.begin(), placed.end(), f->name) != placed.end()) continue;
      placed.push_back(f->name);
      auto given = std::find_if(set.begin(), set.end(),
                                [&](const auto& named) { return named.first == f->name; });
      if (given != set.end()) {
        add(*f, {given->second});
      } else if (f->changed) {
        add(*f, f->value->Occurrences());
      }
    }
  }

  std::vector<std::string> words = lib::base::Split(CommandPath(), " ");
  bool flagLike = std::any_of(args.begin(), args.end(),
                              [](const std::string& a) { return a.size() > 1 && a[0] == '-'; });
  if (flagLike) {
    words.insert(words.end(), flagWords.begin(), flagWords.end());
    words.push_back("--");
    words.insert(words.end(), args.begin(), args.end());
  } else {
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.end(), flagWords.begin(), flagWords.end());
  }
  return words;
}

}  // namespace lib::cli
