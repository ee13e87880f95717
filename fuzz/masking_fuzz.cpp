// The key's masking wherever a service's text is changed or encoded: a key
// planted in any text never shows, whole or as a piece of 3 of its bytes,
// in what MaskAndCut (at any limit and keep), MaskAndUpper, SafeText and
// SafeLine (then padded or cut to any width), the CSV writer and the
// masking JSON writer give; each gives what it gives for the same text with
// the mask in the key's place, and CSV and JSON read back as that; a control
// byte that the safe texts drop, put inside the key, does not hide it from
// them nor from the capitals after them. A key of
// digits in a number: RedactNumber, the CSV writer and the JSON writer show
// "****" exactly when the number's text holds the key.
//
// The key is drawn from letters that no escape, mask, number or literal
// the writers make is spelled with, and the text loses every letter of the
// key in either case (and the characters whose case mapping makes one), so
// that any piece of the key in the output comes from the planted key.
//
// Input: one byte for the key's length (8 + b % 25), the key's bytes, one
// byte for how many times it is planted (1 + b % 3), a byte for each place,
// bytes for the limit, the keep, the tail and the width, one for the digit
// key's length (8 + b % 13), its bytes and the number's, then the text.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "internal/cliio/safetext.h"
#include "lib/base/csv.h"
#include "lib/base/fmt.h"
#include "lib/base/redact.h"
#include "lib/base/text.h"
#include "lib/json/writer.h"

namespace {

// None of these letters is a hex digit, 'u', or in "true", "false" and
// "null" next to another of them, nor is I, K or S (whose case the long s,
// the dotless i and the Kelvin sign share).
constexpr std::string_view kKeyLetters = "GHJLMNOPQRTVWXYZghjlmnopqrtvwxyz";
constexpr std::string_view kMask = "****";

struct Input {
  std::string_view in;
  uint8_t Byte() {
    if (in.empty()) return 0;
    const auto b = static_cast<uint8_t>(in[0]);
    in.remove_prefix(1);
    return b;
  }
};

// Whether a piece of 3 bytes of the key stands in `out`.
void CheckNoPiece(std::string_view out, std::string_view key, const char* where) {
  for (size_t i = 0; i + 3 <= key.size(); ++i) {
    if (out.find(key.substr(i, 3)) != std::string_view::npos) {
      fuzz::Fail(where, std::string(out) + "\n(key " + std::string(key) + ")");
    }
  }
}

// The text without the key's letters (either case) and without the runes
// whose case mapping gives an ASCII letter.
std::string Filtered(std::string_view text, std::string_view key) {
  auto keyLetter = [&](unsigned char c) {
    return key.find(static_cast<char>(c)) != std::string_view::npos ||
           key.find(static_cast<char>(c ^ 0x20)) != std::string_view::npos;
  };
  std::string out;
  while (!text.empty()) {
    const lib::base::RuneAt r = lib::base::DecodeRune(text);
    const size_t n = static_cast<size_t>(std::max(r.size, 1));
    if (n == 1 && static_cast<unsigned char>(text[0]) < 0x80) {
      const auto c = static_cast<unsigned char>(text[0]);
      if (!(((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && keyLetter(c))) out += text[0];
    } else if (r.rune == lib::base::RuneError ||
               (lib::base::ToUpperRune(r.rune) >= 0x80 && lib::base::ToLowerRune(r.rune) >= 0x80)) {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

// A CSV text read back: its records' fields (quotes undone).
std::vector<std::vector<std::string>> ReadCSV(std::string_view s, bool& ok) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  ok = true;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      ++i;
      for (;; ++i) {
        if (i >= s.size()) {
          ok = false;
          return rows;
        }
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += s[i];
      }
    } else {
      while (i < s.size() && s[i] != ',' && s[i] != '\n') {
        if (s[i] == '"') ok = false;  // a quote inside a bare field
        field += s[i++];
      }
    }
    if (i < s.size() && s[i] == ',') {
      row.push_back(std::move(field));
      field.clear();
      ++i;
    } else if (i < s.size() && s[i] == '\n') {
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      ++i;
    } else if (i < s.size()) {
      ok = false;
      return rows;
    }
  }
  if (!row.empty() || !field.empty()) ok = false;  // no line break at the end
  return rows;
}

// A JSON text that spells every byte of `s` as an escape, for Raw.
std::string EscapedJSONText(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      out += c;  // a byte of a character, as it stands
      continue;
    }
    out += "\\u00";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out + "\"";
}

// The document a writer makes of the text: as member keys, texts, a list, a
// DOM value and a Raw fragment that spells the text with escapes.
std::string Document(std::string_view text, std::string_view key, std::string secret) {
  lib::json::Writer w(lib::json::Style::Indented);
  w.Masking(std::move(secret));
  w.BeginObject();
  w.Key(std::string("a") + std::string(text)).String(text);
  w.Key("b").BeginArray().String(key).String(std::string(text) + std::string(key)).EndArray();
  w.Key("c").Value(nlohmann::json{{std::string(text), std::string(text)}});
  w.Key("d").Raw(EscapedJSONText(text));
  w.EndObject();
  auto out = std::move(w).Finish();
  fuzz::Check(out.ok(), "the JSON writer fails", out.ok() ? "" : out.error().Text());
  return *out;
}

void CheckLetterKey(std::string_view planted, std::string_view ref, const std::string& key,
                    size_t limit, size_t keep, std::string_view tail, int width) {
  lib::base::SetRedacted(key);

  const std::string cut = lib::base::MaskAndCut(planted, limit, keep, tail);
  const std::string cutWant = ref.size() <= limit
                                  ? std::string(ref)
                                  : lib::base::CutAtByteLimit(ref, keep) + std::string(tail);
  fuzz::Check(cut == cutWant, "MaskAndCut gives another text than for the masked text", cut);
  CheckNoPiece(cut, key, "MaskAndCut shows a piece of the key");

  const std::string upper = lib::base::MaskAndUpper(planted);
  fuzz::Check(upper == lib::base::ToUpper(ref), "MaskAndUpper gives another text", upper);
  CheckNoPiece(upper, key, "MaskAndUpper shows a piece of the key");

  for (const std::string& safe : {cliio::SafeText(planted), cliio::SafeLine(planted)}) {
    CheckNoPiece(safe, key, "SafeText or SafeLine shows a piece of the key");
    CheckNoPiece(lib::base::Sprintf("%-*s|%*s", width, safe, width, safe), key,
                 "a padded safe text shows a piece of the key");
    CheckNoPiece(lib::base::Sprintf("%.*s", width, safe), key,
                 "a safe text cut to a width shows a piece of the key");
  }
  fuzz::Check(cliio::SafeLine(planted) == cliio::SafeLine(ref),
              "SafeLine gives another text than for the masked text");
  // The terminal's printers drop control bytes before they mask: one
  // inside the key hides it neither there nor in capitals after them.
  static constexpr std::string_view kDropped[] = {
      std::string_view("\0", 1), "\a", "\r", "\x1b", "\x7f", "\xc2\x9b"};
  const std::string split = key.substr(0, width % key.size()) +
                            std::string(kDropped[width % std::size(kDropped)]) +
                            key.substr(width % key.size());
  const std::string hidden = std::string(planted) + split + std::string(planted);
  for (const std::string& safe : {cliio::SafeText(hidden), cliio::SafeLine(hidden),
                                  lib::base::MaskAndUpper(cliio::SafeLine(hidden))}) {
    CheckNoPiece(safe, key, "a control byte inside the key hides it from a safe text");
  }

  // CSV: each field masked before it is quoted; it reads back as the
  // masked fields.
  const std::vector<std::string> fields = {std::string(planted), key, "'" + key,
                                           "a,\"" + key + "\"\n" + std::string(planted)};
  const std::vector<std::string> refFields = {std::string(ref), std::string(kMask),
                                              "'" + std::string(kMask),
                                              "a,\"****\"\n" + std::string(ref)};
  std::string csv, csvWant;
  lib::base::AppendCSVRecord(csv, fields, key);
  lib::base::AppendCSVRecord(csvWant, refFields);
  fuzz::Check(csv == csvWant, "masked CSV is not the CSV of the masked fields", csv);
  CheckNoPiece(csv, key, "CSV shows a piece of the key");
  bool ok = false;
  const auto rows = ReadCSV(csv, ok);
  fuzz::Check(ok && rows.size() == 1 && rows[0] == refFields, "masked CSV does not read back", csv);

  // JSON: valid, the masked text's document, no piece of the key.
  const std::string doc = Document(planted, key, key);
  CheckNoPiece(doc, key, "a JSON document shows a piece of the key");
  const nlohmann::json got = nlohmann::json::parse(doc, nullptr, false);
  fuzz::Check(!got.is_discarded(), "a masked JSON document does not read", doc);
  const nlohmann::json want = nlohmann::json::parse(Document(ref, kMask, ""), nullptr, false);
  fuzz::Check(got == want, "a masked JSON document is not the masked text's", doc);
  CheckNoPiece(got.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), key,
               "a JSON document's values show a piece of the key");
  lib::base::SetRedacted("");
}

void CheckDigitKey(const std::string& key, const std::string& number) {
  const bool holds = number.find(key) != std::string::npos;
  const std::string_view shown = lib::base::RedactNumber(number, key);
  fuzz::Check(shown == (holds ? kMask : std::string_view(number)),
              "RedactNumber masks otherwise than the number holds the key", number);
  // A key too short to mask anywhere is never masked in a number.
  const std::string shortKey = key.substr(0, lib::base::kMinSecretBytes - 1);
  fuzz::Check(lib::base::RedactNumber(number, shortKey) == number, "a short key masks a number",
              number);

  std::string csv;
  lib::base::AppendCSVRecord(csv, {number, "x" + key}, key);
  fuzz::Check(csv == std::string(holds ? "****" : number) + ",x****\n",
              "a number in CSV is masked otherwise", csv);

  lib::json::Writer w;
  w.Masking(key);
  w.BeginArray().Raw(number);
  uint64_t v = 0;
  const bool fits =
      number.size() <= 19 && number.find_first_not_of("0123456789") == std::string::npos;
  if (fits) {
    for (char c : number) v = v * 10 + static_cast<uint64_t>(c - '0');
    w.Uint(v);
  }
  w.EndArray();
  auto doc = std::move(w).Finish();
  fuzz::Check(doc.ok(), "the JSON writer refuses a number", doc.ok() ? "" : doc.error().Text());
  const nlohmann::json got = nlohmann::json::parse(*doc, nullptr, false);
  fuzz::Check(!got.is_discarded() && got.is_array() && !got.empty(),
              "a JSON document with a masked number does not read", *doc);
  fuzz::Check(holds ? got[0] == kMask : got[0].is_number(), "a number in JSON is masked otherwise",
              *doc);
  if (fits) {
    const bool uintHolds = std::to_string(v).find(key) != std::string::npos;
    fuzz::Check(uintHolds ? got[1] == kMask : got[1] == v,
                "a whole number in JSON is masked otherwise", *doc);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{fuzz::Text(data, size)};
  std::string key;
  for (size_t n = 8 + in.Byte() % 25; n > 0; --n)
    key += kKeyLetters[in.Byte() % kKeyLetters.size()];
  std::vector<uint8_t> places;
  for (size_t n = 1 + in.Byte() % 3; n > 0; --n) places.push_back(in.Byte());
  const size_t limit = in.Byte(), keep = in.Byte();
  static constexpr std::string_view kTails[] = {"", "…", "..."};
  const std::string_view tail = kTails[in.Byte() % 3];
  const int width = in.Byte() % 64;
  std::string digitKey, number;
  for (size_t n = 8 + in.Byte() % 13; n > 0; --n)
    digitKey += static_cast<char>('0' + in.Byte() % 10);
  const uint8_t shape = in.Byte();
  for (size_t n = in.Byte() % 24; n > 0; --n) number += static_cast<char>('0' + in.Byte() % 10);

  // The text, with the key planted at places of its own (in the order of
  // the places, so that no key lands inside another).
  const std::string text = Filtered(in.in, key);
  std::vector<size_t> at;
  for (uint8_t p : places) at.push_back(text.empty() ? 0 : p * (text.size() + 1) / 256);
  std::sort(at.begin(), at.end());
  std::string planted, ref;
  size_t from = 0;
  for (size_t a : at) {
    planted.append(text, from, a - from).append(key);
    ref.append(text, from, a - from).append(kMask);
    from = a;
  }
  planted.append(text, from);
  ref.append(text, from);
  CheckLetterKey(planted, ref, key, limit, keep, tail, width);

  // A number with the digit key in it, or around it; a sign, a fraction or
  // an exponent now and then.
  const size_t cut = number.empty() ? 0 : shape % (number.size() + 1);
  if (shape & 0x80) number.insert(cut, digitKey);
  if (number.empty() || (number[0] == '0' && number.size() > 1)) number.insert(0, "1");
  if (shape & 0x40) number.insert(0, "-");
  if (shape & 0x20) number += ".5";
  if (shape & 0x10) number += "e" + std::to_string(shape % 7);
  CheckDigitKey(digitKey, number);
  return 0;
}
