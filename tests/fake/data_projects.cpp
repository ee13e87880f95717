// The code-project service's projects and what hangs off them: keys,
// scripts, changesets, their versions and files, validations and pushes.
//
// Everything lives in one store per data set, so that what a request
// creates, changes or deletes is what later requests read. Records keep
// their bookkeeping in members that begin with "_"; answers leave them out.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/sha256.h"
#include "tests/fake/data.h"

namespace fake::data {

using nlohmann::json;

namespace {

using Files = std::map<std::string, std::string>;

// ---- small helpers

// The record without its bookkeeping members.
json Public(const json& record) {
  // Starting from an object makes a record without members come out as {} and not as null.
  json out = json::object();
  for (auto it = record.begin(); it != record.end(); ++it) {
    // Only the top level is filtered: a member beginning with "_" inside a nested object or array
    // would still be answered.
    if (it.key().empty() || it.key()[0] != '_') out[it.key()] = it.value();
  }
  return out;
}

// FastAPI's answer for body members that are missing: one error per member.
Answer Missing(const json& body, const std::vector<json>& locs) {
  // Each error carries its own location path and repeats the whole body as its input, so a request
  // that lacks two members gets the body back twice.
  json detail = json::array();
  for (const json& loc : locs) {
    detail.push_back(
        {{"type", "missing"}, {"loc", loc}, {"msg", "Field required"}, {"input", body}});
  }
  return JSONAnswer(422, {{"detail", detail}});
}

// The 422 answer when `body` is not an object or lacks one of `names`.
std::optional<Answer> Require(const json& body, std::initializer_list<const char*> names) {
  // A body that is no object has no members to name, so the one error is on the body itself and
  // its input is null.
  if (!body.is_object()) return Missing(nullptr, {json::array({"body"})});
  std::vector<json> locs;
  for (const char* n : names) {
    // A member that is null counts as missing, but an empty string, false or 0 passes. With an
    // empty list of names the loop does nothing and the call just checks that the body is an
    // object, which the routes with optional members rely on.
    if (!body.contains(n) || body[n].is_null()) locs.push_back(json::array({"body", n}));
  }
  if (locs.empty()) return std::nullopt;
  return Missing(body, locs);
}

// A 40-digit hexadecimal commit name made from `seed`.
std::string CommitSha(const std::string& seed) {
  std::string out;
  uint64_t h = 1469598103934665603ull;
  // The hash state is carried from round to round and each round adds 16 digits, so three rounds
  // give 48, cut to 40 below. The same seed gives the same name; callers that need a new name must
  // therefore put something that changes, such as the parent commit, into the seed.
  for (int round = 0; out.size() < 40; ++round) {
    for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h = (h ^ static_cast<uint64_t>(round)) * 1099511628211ull;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    out += buf;
  }
  return out.substr(0, 40);
}

// A newline ends a line and does not open another: "a\nb\n" and "a\nb" both give two lines,
// "a\n\nb" gives three with an empty one in the middle, and an empty text gives none.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\n', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// A unified diff of one file as one hunk over the whole file, lines matched
// by their longest common subsequence.
std::string UnifiedDiff(const std::string& path, const std::string* before,
                        const std::string* after, int* additions, int* deletions) {
  // A null side means that the file does not exist there, which is different from an empty file:
  // both have no lines, but the header further down names /dev/null for the null one.
  std::vector<std::string> a = before ? Lines(*before) : std::vector<std::string>{};
  std::vector<std::string> b = after ? Lines(*after) : std::vector<std::string>{};
  // lcs[i][j] is the length of the longest common subsequence of a from line i and b from line j.
  // The extra row and column stay zero and stand for a side that is used up. Filling from the end
  // lets the walk below go forward. Time and memory grow with the product of the two line counts.
  std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  std::string body;
  size_t i = 0, j = 0;
  *additions = *deletions = 0;
  // Walks both sides from the top and follows the longer remaining match. With a = x, y and b = y,
  // z: dropping x keeps a match of 1 and adding y keeps 0, so the output is "-x", " y", "+z".
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      body += " " + a[i++] + "\n";
      ++j;
    } else if (i < a.size() && (j == b.size() || lcs[i + 1][j] >= lcs[i][j + 1])) {
      // A tie also comes here, so a replaced line is printed as its old text first and its new
      // text after it.
      body += "-" + a[i++] + "\n";
      ++*deletions;
    } else {
      // Reached when the old side is used up or when adding the line keeps the longer match. The
      // old side being used up implies that b still has lines, or the loop would have ended.
      body += "+" + b[j++] + "\n";
      ++*additions;
    }
  }
  std::string out = (before ? "--- a/" + path : std::string("--- /dev/null")) + "\n" +
                    (after ? "+++ b/" + path : std::string("+++ /dev/null")) + "\n";
  // An empty side is written as start 0 and length 0, so a new file of three lines has the hunk
  // header "@@ -0,0 +1,3 @@".
  out += "@@ -" + std::to_string(a.empty() ? 0 : 1) + "," + std::to_string(a.size()) + " +" +
         std::to_string(b.empty() ? 0 : 1) + "," + std::to_string(b.size()) + " @@\n";
  return out + body;
}

// Goes by the end of the path alone, so a Makefile in a subdirectory counts too, and anything not
// matched is plain text.
const char* Language(const std::string& path) {
  auto ends = [&](const char* s) {
    std::string suffix(s);
    // The length is checked first because the subtraction in the next line is unsigned and would
    // wrap for a path shorter than the suffix.
    return path.size() >= suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends(".c") || ends(".h")) return "c";
  if (ends(".md")) return "markdown";
  if (ends("Makefile")) return "makefile";
  return "text";
}

// ---- zip archives (stored, no compression)

// Table-driven, so archives of many megabytes cost milliseconds to serve.
uint32_t CRC32(const std::string& data) {
  // Built on the first call and kept; the language makes the initialisation of a local static run
  // once even when several threads arrive together.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied or left out without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
      t[n] = c;
    }
    return t;
  }();
  // CRC-32 as zip uses it starts from all ones and inverts the end result; without either step,
  // unpackers would report a checksum error.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : data) c = table[(c ^ byte) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Writes the low byte first, as zip requires, whatever the byte order of the machine. Bits above
// the sixteenth are dropped.
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 becomes the bytes 50 4b 03 04, which begin with the letters PK.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The version's files (a JSON object of path to content) as one archive,
// sized up front: a large version is served without regrowing the buffer.
std::string Zip(const json& files) {
  // A fixed time stamp makes the same files give the same bytes at each download.
  constexpr uint32_t kDosTime = 0x6000;  // 12:00:00
  constexpr uint32_t kDosDate = 0x58B8;  // 2024-05-24
  size_t entries = 0, names = 0;
  for (auto it = files.begin(); it != files.end(); ++it) {
    // get_ref reads the string in place without copying it, and throws a JSON exception if a
    // file's content is not a string.
    entries += it.value().get_ref<const std::string&>().size();
    names += it.key().size();
  }
  std::string out, central;
  // Each file needs 30 bytes of local header and 46 of central entry, 76 in all, which 80 covers;
  // its name is stored twice. The closing record takes 22 bytes.
  out.reserve(entries + 2 * names + 80 * files.size() + 22);
  central.reserve(names + 46 * files.size());
  for (auto it = files.begin(); it != files.end(); ++it) {
    const std::string& path = it.key();
    const std::string& content = it.value().get_ref<const std::string&>();
    // Must be read before the local header is written, because the central entry has to point at
    // the start of that header.
    uint32_t offset = static_cast<uint32_t>(out.size());
    uint32_t crc = CRC32(content);
    uint32_t size = static_cast<uint32_t>(content.size());
    uint32_t nameLen = static_cast<uint32_t>(path.size());
    Put32(out, 0x04034b50);
    // Version needed, flags, method 0 for stored, then time and date.
    for (uint32_t v : {20u, 0u, 0u, kDosTime, kDosDate}) Put16(out, v);
    Put32(out, crc);
    // The size goes in twice, as compressed and as uncompressed size, which are equal for stored
    // data.
    Put32(out, size);
    Put32(out, size);
    Put16(out, nameLen);
    // Length of the extra field. The name and the content follow directly after the header.
    Put16(out, 0);
    out += path;
    out += content;
    // The central entries are collected beside the archive and appended after the last file, since
    // zip wants them together at the end. They repeat the checksum and sizes of the local header
    // and must agree with it.
    Put32(central, 0x02014b50);
    for (uint32_t v : {20u, 20u, 0u, 0u, kDosTime, kDosDate}) Put16(central, v);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, size);
    // Name length, then extra length, comment length, disk number and internal attributes, all
    // zero. The two 32-bit fields after them are the external attributes and the offset of the
    // local header.
    for (uint32_t v : {nameLen, 0u, 0u, 0u, 0u}) Put16(central, v);
    Put32(central, 0);
    Put32(central, offset);
    central += path;
  }
  // Taken before the directory is appended, so it is the position where the directory starts.
  uint32_t centralOffset = static_cast<uint32_t>(out.size());
  uint32_t count = static_cast<uint32_t>(files.size());
  out += central;
  Put32(out, 0x06054b50);
  // Two disk numbers, then the entry count for this disk and in total. The count has 16 bits here,
  // which sets a limit of 65535 files.
  for (uint32_t v : {0u, 0u, count, count}) Put16(out, v);
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralOffset);
  // Length of the archive comment; with none, the archive ends here.
  Put16(out, 0);
  return out;
}

// ---- the seed data

const char* const kAuthor = "Ada Lovelace";

// The texts from here on are the contents of files in the seeded repositories. They are served,
// compared and zipped as strings and are not built into the program, so their includes and
// functions need not exist anywhere.
const char* const kFastjsonReadme =
    "# fastjson\n\nA JSON parser tuned for throughput.\n\n    make && make test && make bench\n";
const char* const kFastjsonMakefile =
    "CFLAGS ?= -O2 -Wall\n\nall: build/libfastjson.a\n\nbuild/libfastjson.a: src/parser.c\n"
    "\tmkdir -p build && $(CC) $(CFLAGS) -c src/parser.c -o build/parser.o && ar rcs $@ "
    "build/parser.o\n\ntest: all\n\t$(CC) $(CFLAGS) tests/test_parser.c build/libfastjson.a -o "
    "build/test_parser && build/test_parser\n\nbench: all\n\t$(CC) $(CFLAGS) bench/bench_parse.c "
    "build/libfastjson.a -o build/bench_parse && build/bench_parse\n\nclean:\n\trm -rf build\n";
const char* const kFastjsonHeader =
    "#pragma once\n#include <stddef.h>\n\ntypedef struct fj_value fj_value;\n\nenum { FJ_OK = 0, "
    "FJ_ERR_EMPTY = 1, FJ_ERR_SYNTAX = 2 };\n\nint fj_parse(const char *text, size_t len, fj_value "
    "*out);\n";
const char* const kFastjsonParser =
    "#include \"parser.h\"\n\nstatic const char *skip_whitespace(const char *p, const char *end) "
    "{\n"
    "  while (p < end && (*p == ' ' || *p == '\\t' || *p == '\\n' || *p == '\\r')) ++p;\n"
    "  return p;\n}\n\nint fj_parse(const char *text, size_t len, fj_value *out) {\n"
    "  const char *p = skip_whitespace(text, text + len);\n"
    "  if (p == text + len) return FJ_ERR_EMPTY;\n  return fj_parse_value(&p, text + len, "
    "out);\n}\n";
// Differs from the base parser in its includes and in the body of skip_whitespace, so the diff of
// the SIMD version shows changes inside this file beside the added header.
const char* const kFastjsonParserSIMD =
    "#include \"parser.h\"\n#include \"simd_scan.h\"\n\nstatic const char *skip_whitespace(const "
    "char *p, const char *end) {\n  return fj_simd_skip_ws(p, end);\n}\n\nint fj_parse(const char "
    "*text, size_t len, fj_value *out) {\n  const char *p = skip_whitespace(text, text + len);\n"
    "  if (p == text + len) return FJ_ERR_EMPTY;\n  return fj_parse_value(&p, text + len, "
    "out);\n}\n";
const char* const kFastjsonSIMDHeader =
    "#pragma once\n#include <immintrin.h>\n\n// Skips blanks 16 bytes at a time.\nstatic inline "
    "const char *fj_simd_skip_ws(const char *p, const char *end) {\n  while (end - p >= 16) {\n"
    "    __m128i v = _mm_loadu_si128((const __m128i *)p);\n    int m = "
    "_mm_movemask_epi8(_mm_cmpgt_epi8(v, "
    "_mm_set1_epi8(' ')));\n    if (m) return p + __builtin_ctz(m);\n    p += 16;\n  }\n"
    "  while (p < end && (unsigned char)*p <= ' ') ++p;\n  return p;\n}\n";
const char* const kFastjsonArenaHeader =
    "#pragma once\n#include <stddef.h>\n\ntypedef struct fj_arena fj_arena;\n\nfj_arena "
    "*fj_arena_new(size_t block);\nvoid *fj_arena_alloc(fj_arena *a, size_t n);\nvoid "
    "fj_arena_free(fj_arena *a);\n";
const char* const kFastjsonArena =
    "#include \"arena.h\"\n#include <stdlib.h>\n\nstruct fj_arena {\n  char *block;\n  size_t "
    "used, "
    "size;\n};\n\nfj_arena *fj_arena_new(size_t block) {\n  fj_arena *a = malloc(sizeof *a);\n"
    "  a->block = malloc(block);\n  a->used = 0;\n  a->size = block;\n  return a;\n}\n\nvoid "
    "*fj_arena_alloc(fj_arena *a, size_t n) {\n  if (a->used + n > a->size) return NULL;\n"
    "  void *p = a->block + a->used;\n  a->used += (n + 7) & ~(size_t)7;\n  return p;\n}\n\nvoid "
    "fj_arena_free(fj_arena *a) {\n  free(a->block);\n  free(a);\n}\n";
const char* const kFastjsonParserArena =
    "#include \"parser.h\"\n#include \"arena.h\"\n\nstatic const char *skip_whitespace(const char "
    "*p, const char *end) {\n  while (p < end && (*p == ' ' || *p == '\\t' || *p == '\\n' || *p == "
    "'\\r')) ++p;\n  return p;\n}\n\nint fj_parse(const char *text, size_t len, fj_value *out) {\n"
    "  const char *p = skip_whitespace(text, text + len);\n  if (p == text + len) return "
    "FJ_ERR_EMPTY;\n  fj_arena *arena = fj_arena_new(len * 2 + 64);\n  int rc = "
    "fj_parse_value_in(arena, &p, text + len, out);\n  fj_arena_free(arena);\n  return rc;\n}\n";
const char* const kFastjsonTokenizer =
    "#include \"parser.h\"\n\n// Splits the input into strings, numbers, literals and "
    "punctuation.\nint fj_next_token(const char **p, const char *end, fj_token *out) {\n"
    "  if (**p == '-' || (**p >= '0' && **p <= '9')) return fj_parse_number(p, end, out);\n"
    "  return fj_scan_other(p, end, out);\n}\n";
// The starting point of the discovery versions: three of them replace this file with another way
// to gather the digits, and the fourth adds a file of its own.
const char* const kFastjsonNumber =
    "#include \"parser.h\"\n\nint fj_parse_number(const char **p, const char *end, fj_token "
    "*out) {\n  unsigned long long v = 0;\n  const char *s = *p;\n  while (s < end) {\n"
    "    switch (*s) {\n    case '0': v = v * 10; break;\n    case '1': v = v * 10 + 1; break;\n"
    "    case '2': v = v * 10 + 2; break;\n    case '3': v = v * 10 + 3; break;\n"
    "    case '4': v = v * 10 + 4; break;\n    case '5': v = v * 10 + 5; break;\n"
    "    case '6': v = v * 10 + 6; break;\n    case '7': v = v * 10 + 7; break;\n"
    "    case '8': v = v * 10 + 8; break;\n    case '9': v = v * 10 + 9; break;\n"
    "    default: goto done;\n    }\n    if (v > FJ_INT_MAX) return FJ_ERR_RANGE;\n    ++s;\n"
    "  }\ndone:\n  out->integer = v;\n  *p = s;\n  return FJ_OK;\n}\n";
// The versions of the discovery run on number parsing.
const char* const kFastjsonNumberArith =
    "#include \"parser.h\"\n\nint fj_parse_number(const char **p, const char *end, fj_token "
    "*out) {\n  unsigned long long v = 0;\n  const char *s = *p;\n  while (s < end && "
    "(unsigned)(*s - '0') < 10) {\n    v = v * 10 + (unsigned)(*s - '0');\n"
    "    if (v > FJ_INT_MAX) return FJ_ERR_RANGE;\n    ++s;\n  }\n  out->integer = v;\n"
    "  *p = s;\n  return FJ_OK;\n}\n";
const char* const kFastjsonNumberHoisted =
    "#include \"parser.h\"\n\nint fj_parse_number(const char **p, const char *end, fj_token "
    "*out) {\n  unsigned long long v = 0;\n  const char *s = *p;\n  // 19 digits never "
    "overflow; check once after them.\n  const char *safe = end - s > 19 ? s + 19 : end;\n"
    "  while (s < safe && (unsigned)(*s - '0') < 10) v = v * 10 + (unsigned)(*s++ - '0');\n"
    "  if (s < end && (unsigned)(*s - '0') < 10) return fj_parse_big_number(p, end, out);\n"
    "  out->integer = v;\n  *p = s;\n  return FJ_OK;\n}\n";
const char* const kFastjsonNumberWide =
    "#include <string.h>\n#include \"parser.h\"\n\nint fj_parse_number(const char **p, const "
    "char *end, fj_token *out) {\n  unsigned long long v = 0;\n  const char *s = *p;\n"
    "  while (end - s >= 8) {\n    unsigned long long chunk;\n    memcpy(&chunk, s, 8);\n"
    "    if (!fj_all_digits(chunk)) break;\n    v = v * 100000000ull + fj_reduce8(chunk);\n"
    "    s += 8;\n  }\n  while (s < end && (unsigned)(*s - '0') < 10) v = v * 10 + (unsigned)(*s++ "
    "- '0');\n  out->integer = v;\n  *p = s;\n  return FJ_OK;\n}\n";
const char* const kFastjsonPowers =
    "#include \"parser.h\"\n\nstatic const double kPow10[23] = {\n  1e0, 1e1, 1e2, 1e3, 1e4, "
    "1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,\n  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, "
    "1e21, 1e22};\n\ndouble fj_scale(double m, int e) {\n  return e >= 0 && e < 23 ? m * "
    "kPow10[e] : fj_scale_slow(m, e);\n}\n";
const char* const kFastjsonTest =
    "#include <assert.h>\n#include \"../src/parser.h\"\n\nint main(void) {\n  assert(fj_parse(\"  "
    "\", 2, 0) == FJ_ERR_EMPTY);\n  return 0;\n}\n";
const char* const kFastjsonBench =
    "#include <stdio.h>\n#include \"../src/parser.h\"\n\nint main(void) {\n  /* parses "
    "bench/twitter.json 200 times and prints MB/s */\n  printf(\"{\\\"throughput_mbps\\\": "
    "0}\\n\");\n  return 0;\n}\n";

const char* const kImgresizeReadme =
    "# imgresize\n\nImage scaling with SIMD kernels (bilinear, bicubic, lanczos3).\n";
const char* const kImgresizeMakefile =
    "CFLAGS ?= -O3 -march=x86-64-v2\n\nall:\n\tmkdir -p build && $(CC) $(CFLAGS) src/*.c -o "
    "build/imgresize\n\ntest: all\n\tbuild/imgresize --self-test\n\nbench: all\n\tbuild/imgresize "
    "--bench samples/\n";
const char* const kImgresizeKernels =
    "#pragma once\n\nvoid resize_bilinear_sse(const unsigned char *src, int sw, int sh, unsigned "
    "char *dst, int dw, int dh);\n";
const char* const kImgresizeKernelsAVX =
    "#pragma once\n\nvoid resize_bilinear_sse(const unsigned char *src, int sw, int sh, unsigned "
    "char *dst, int dw, int dh);\nvoid resize_bilinear_avx2(const unsigned char *src, int sw, int "
    "sh, unsigned char *dst, int dw, int dh);\n";
const char* const kImgresizeAVX =
    "#include <immintrin.h>\n#include \"kernels.h\"\n\nvoid resize_bilinear_avx2(const unsigned "
    "char *src, int sw, int sh, unsigned char *dst, int dw, int dh) {\n  /* eight output pixels "
    "per "
    "step */\n  (void)src; (void)sw; (void)sh; (void)dst; (void)dw; (void)dh;\n}\n";
const char* const kImgresizeMain =
    "#include \"kernels.h\"\n\nint main(int argc, char **argv) {\n  (void)argc; (void)argv;\n  "
    "return 0;\n}\n";

const char* const kKvstoreReadme =
    "# kvstore\n\nAn embedded key-value store with a log-structured "
    "merge tree.\n";
const char* const kKvstoreMakefile =
    "all:\n\tmkdir -p build && $(CC) -O2 src/kv.c -o build/kv\n\ntest: all\n\tbuild/kv "
    "--check\n\nbench: all\n\tbuild/kv --bench 100000\n";
const char* const kKvstoreMain =
    "#include <stdio.h>\n\nint main(void) {\n  puts(\"kv 0.3\");\n  return 0;\n}\n";

// The commits of the discovery area's versions 1, 2, 4 and 5 of its run on
// fastjson, named as that area names them.
const char* const kShaDiscovery[] = {
    "000000019c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4", "000000029c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4",
    "000000049c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4", "000000059c1e5a3f7b2d4c8ea0f6d3b5e7a9c1d4"};
// The seeded project stands on an older commit and no version is stored under this name, so the
// comparison reports the project as behind, and a pull makes the tree through EnsureTree.
const char* const kShaFastjsonRemote = "e4b7c1d9a3f5e2b8c6d0a4f1e9b3c7d5a2f8e611";
const char* const kShaKvstoreRemote = "1f7d9b3e5a2c8f4d0b6e1a9c3f7b5d2e8a4c6f73";

// Builds a project record that is already imported; `created` is used for both time stamps.
json Project(const char* id, const char* name, const char* description, const char* repo,
             const char* sha, const char* keyID, const char* created) {
  json p = {{"id", id},
            {"userId", kUserID},
            {"name", name},
            {"description", description},
            {"gitUrl", std::string("https://git.example.com/ada/") + repo + ".git"},
            {"gitBranch", "main"},
            {"gitHash", sha},
            {"runnerName", "default"},
            {"setupCommand", nullptr},
            {"compileCommand", "make"},
            {"unitTestCommand", "make test"},
            {"perfCommand", "make bench"},
            {"isAutoSyncEnabled", false},
            {"agentValidateCompilation", true},
            {"agentValidateUnitTest", true},
            {"agentValidateBenchmark", false},
            {"autoPublish", false},
            {"importedStatus", "success"},
            {"createdAt", created},
            {"updatedAt", created}};
  // Without a key the member is left out and not set to null, because ProjectView tests for its
  // presence before it reports on the key.
  if (keyID) p["keyId"] = keyID;
  return p;
}

// Takes the commands by value and completes them with what depends on the script: ID, script ID
// and place.
json Script(const char* id, const char* project, const char* name, const char* description,
            bool isDefault, bool metrics, const char* created, json commands) {
  for (size_t i = 0; i < commands.size(); ++i) {
    // Places count from 1 while the index counts from 0, so the first command's ID ends in "c1"
    // and its order is 1. ScriptCommands and NewValidation number in the same way.
    commands[i]["id"] = std::string(id).substr(0, 24) + "c" + std::to_string(i + 1);
    commands[i]["scriptId"] = id;
    commands[i]["order"] = static_cast<int>(i + 1);
  }
  return {{"id", id},
          {"projectId", project},
          {"kind", "template"},
          {"name", name},
          {"description", description},
          {"isDefault", isDefault},
          {"sourceScriptId", nullptr},
          {"producesMetrics", metrics},
          {"createdBy", kUserID},
          {"createdAt", created},
          {"updatedAt", created},
          {"commands", commands}};
}

// One flag stands for runtime, CPU and memory together; seeded commands measure either all three
// or none.
json Command(const char* command, const char* category, bool measure) {
  return {{"command", command},
          {"category", category},
          {"measureRuntime", measure},
          {"measureCpu", measure},
          {"measureMemory", measure}};
}

// `versions` must be newest first, since Head takes the first entry as the current state, and must
// not contain the base. An empty list means that the changeset is still at its base. A null
// description becomes a JSON null.
json Changeset(const char* id, const char* project, const char* name, const char* description,
               const char* base, std::vector<std::string> versions, const char* created,
               const char* updated) {
  return {{"id", id},
          {"name", name},
          {"description", description ? json(description) : json(nullptr)},
          {"projectId", project},
          {"status", "unpublished"},
          {"type", "standalone"},
          {"sourceBranch", "main"},
          {"parentChangesetId", nullptr},
          {"publishedToBranchName", nullptr},
          {"baseVersionSha", base},
          {"publishedVersionSha", nullptr},
          {"mergedVersionSha", nullptr},
          {"lastKnownShaOnPublishedBranch", nullptr},
          {"prBaseBranchName", nullptr},
          {"prUrl", nullptr},
          {"prStatus", nullptr},
          {"remoteBranchUrl", nullptr},
          {"conflictResolutionPrUrl", nullptr},
          {"publishedBranchExists", false},
          {"changesetCreationProcessId", nullptr},
          {"discoveryRunId", nullptr},
          {"discoveryVersionId", nullptr},
          {"createdAt", created},
          {"updatedAt", updated},
          {"createdBy", kUserID},
          {"_versions", versions},
          {"_branchReads", 0}};
}

// The files (an object of path to content) go in as they are given: a save
// of a version of thousands of files copies them once.
void AddVersion(json& versions, const std::string& sha, const char* project, const char* parent,
                const char* message, const char* when, json files) {
  // One map holds the versions of all projects under their commit names, so the record says which
  // project it belongs to and FindVersion checks it. Adding a name that is already there replaces
  // the record.
  versions[sha] = {{"project", project}, {"parent", parent ? json(parent) : json(nullptr)},
                   {"message", message}, {"author", kAuthor},
                   {"updatedAt", when},  {"files", std::move(files)}};
}

// A validation of `sha` by `script` as the service starts it, every command
// waiting for its result; `options` is the request's body.
json NewValidation(const std::string& id, const std::string& process, const std::string& project,
                   const std::string& changeset, const std::string& sha, const json& script,
                   const json& options, const std::string& now) {
  // A member of the wrong type makes value() throw; in a request the wrapper around the routes
  // turns that into a 422 answer.
  std::string mode = options.value("evaluationMode", "fixed");
  json commands = json::array();
  // The script's commands are copied and not referred to, so a later edit or deletion of the
  // script leaves the validation as it was started.
  for (const json& c : script["commands"]) {
    // Read before the push, so the first command gets "1". The same number ends the command's ID
    // and its log's name.
    std::string n = std::to_string(commands.size() + 1);
    commands.push_back({{"id", id.substr(0, 24) + "r" + n},
                        {"validationId", id},
                        {"scriptCommandId", c["id"]},
                        {"order", c["order"]},
                        {"command", c["command"]},
                        {"category", c["category"]},
                        {"measureRuntime", c["measureRuntime"]},
                        {"measureCpu", c["measureCpu"]},
                        {"measureMemory", c["measureMemory"]},
                        {"evaluationMode", mode},
                        {"logId", "log-" + id.substr(0, 8) + "-" + n},
                        {"exitCode", nullptr},
                        {"runtime", nullptr},
                        {"cpu", nullptr},
                        {"memory", nullptr},
                        {"iterationsTaken", nullptr},
                        {"converged", nullptr},
                        {"status", "pending"},
                        {"completedAt", nullptr}});
  }
  // The members that begin with "_" drive the later reads: `_project` decides which project may
  // see the record, while `_reads` and `_mark` tell AdvanceValidation how far it has come.
  return {{"id", id},
          {"processId", process},
          {"changesetId", changeset},
          {"scriptId", script["id"]},
          {"scriptName", script["name"]},
          {"sourceScriptId", nullptr},
          {"observationGroupId", nullptr},
          {"versionSha", sha},
          {"evaluationRepetitions", options.value("evaluationRepetitions", json(1))},
          {"evaluationMode", mode},
          {"stabilityTargetPct", nullptr},
          {"maxRepetitions", options.value("maxRepetitions", json(nullptr))},
          {"customWorkerName", options.value("customWorkerName", json(nullptr))},
          {"status", "pending"},
          {"completedAt", nullptr},
          {"createdBy", options.value("userId", std::string(kUserID))},
          {"createdAt", now},
          {"updatedAt", now},
          {"commands", commands},
          {"_project", project},
          {"_reads", 0},
          {"_mark", Pace::Mark()}};
}

json SeedDocs() {
  json d = json::object();
  // The counter behind every ID that NewID makes, whatever the kind of record. The first one gets
  // 10, padded to "010" for a width of 3.
  d["next"] = 10;
  d["projects"] = json::array({
      Project(kProjectFastjson, "fastjson", "A JSON parser tuned for throughput", "fastjson",
              kShaFastjsonBase, kKeyGitHub, "2024-05-24T09:12:00Z"),
      Project(kProjectImgresize, "imgresize", "Image scaling with SIMD kernels", "imgresize",
              kShaImgresizeBase, kKeyTeammate, "2024-06-02T14:30:00Z"),
      Project(kProjectKvstore, "kvstore", "An embedded key-value store", "kvstore", kShaKvstoreBase,
              nullptr, "2024-07-11T08:05:00Z"),
  });
  // What the git provider holds: the branches of each repository and how
  // far its tracked branch has moved on from the project's commit.
  d["remotes"] = {
      {kProjectFastjson,
       {{"branches",
         json::array(
             {{{"name", "main"}, {"commit", kShaFastjsonRemote}, {"isDefault", true}},
              {{"name", "dev"}, {"commit", kShaFastjsonBase}, {"isDefault", false}},
              {{"name", "simd-experiments"}, {"commit", kShaFastjsonSIMD}, {"isDefault", false}}})},
        {"commitsBehind", 2},
        // What the two commits on main changed: a push that changes it too conflicts.
        {"changedFiles", json::array({"src/tokenizer.c"})}}},
      {kProjectImgresize,
       {{"branches",
         json::array({{{"name", "main"}, {"commit", kShaImgresizeBase}, {"isDefault", true}}})},
        {"commitsBehind", 0}}},
      {kProjectKvstore,
       {{"branches",
         json::array({{{"name", "main"}, {"commit", kShaKvstoreRemote}, {"isDefault", true}},
                      {{"name", "v0.2"}, {"commit", kShaKvstoreBase}, {"isDefault", false}}})},
        {"commitsBehind", 1}}},
  };
  // There is one key record here although the imgresize project names another key ID; ProjectView
  // reports that project's key as not the user's own.
  d["keys"] = json::array({{{"id", kKeyGitHub},
                            {"name", "github-ada"},
                            {"userId", kUserID},
                            {"type", "github_pat"},
                            {"default", true},
                            {"createdAt", "2024-05-20T16:41:07Z"},
                            {"updatedAt", "2024-05-20T16:41:07Z"}}});
  // The fastjson bench script must stay first: the seeded validation below takes its commands by
  // the index 0 and fills in three runtimes to match them.
  d["scripts"] = json::array({
      Script(kScriptFastjsonBench, kProjectFastjson, "bench",
             "Build, then parse the benchmark corpus 200 times", true, true, "2024-05-24T09:20:00Z",
             json::array({Command("make -j4", "setup", false),
                          Command("./build/bench_parse --iterations 200", "benchmark", true),
                          Command("make clean", "teardown", false)})),
      Script(kScriptFastjsonQuick, kProjectFastjson, "quick", "Build and run the unit tests", false,
             false, "2024-06-10T11:02:00Z",
             json::array({Command("make -j4 && make test", "setup", false)})),
      Script(kScriptImgresizeBench, kProjectImgresize, "bench", "Resize the sample images", true,
             true, "2024-06-02T15:00:00Z",
             json::array({Command("make", "setup", false),
                          Command("./build/imgresize --bench samples/", "benchmark", true)})),
  });

  // `v` refers into `d`. The versions are added through it.
  json& v = d["versions"] = json::object();
  Files fastjson = {
      {"README.md", kFastjsonReadme},         {"Makefile", kFastjsonMakefile},
      {"src/parser.h", kFastjsonHeader},      {"src/parser.c", kFastjsonParser},
      {"tests/test_parser.c", kFastjsonTest}, {"bench/bench_parse.c", kFastjsonBench},
      {"src/number.c", kFastjsonNumber},      {"src/tokenizer.c", kFastjsonTokenizer}};
  AddVersion(v, kShaFastjsonBase, kProjectFastjson, nullptr,
             "Merge pull request #41 from ada/tokenizer", "2024-05-24T09:00:00Z", fastjson);
  // Every version holds its whole set of files, so a version is made by copying its parent's files
  // and changing the copy. Diffs are worked out on request from two such sets.
  Files simd = fastjson;
  simd["src/parser.c"] = kFastjsonParserSIMD;
  simd["src/simd_scan.h"] = kFastjsonSIMDHeader;
  AddVersion(v, kShaFastjsonSIMD, kProjectFastjson, kShaFastjsonBase,
             "Skip whitespace 16 bytes at a time with SSE2", "2024-06-12T10:15:00Z", simd);
  Files arena1 = fastjson;
  arena1["src/arena.h"] = kFastjsonArenaHeader;
  arena1["src/arena.c"] = kFastjsonArena;
  AddVersion(v, kShaFastjsonArena1, kProjectFastjson, kShaFastjsonBase,
             "Add a bump allocator for parse trees", "2024-06-20T08:30:00Z", arena1);
  // Starts from arena1, so comparing it with the base shows the allocator's files and the changed
  // parser together.
  Files arena2 = arena1;
  arena2["src/parser.c"] = kFastjsonParserArena;
  AddVersion(v, kShaFastjsonArena2, kProjectFastjson, kShaFastjsonArena1,
             "Allocate parse trees from the arena", "2024-06-20T09:05:00Z", arena2);
  // The versions that the discovery run on number parsing built, one after
  // the other in its changeset (their names are the discovery area's).
  const char* parent = kShaFastjsonBase;
  Files tried = fastjson;
  struct Tried {
    const char* sha;
    const char* path;
    const char* content;
    const char* message;
    const char* when;
  } discovery[] = {
      {kShaDiscovery[0], "src/number.c", kFastjsonNumberArith,
       "Accumulate digits with value arithmetic instead of a switch", "2024-08-05T09:35:00Z"},
      {kShaDiscovery[1], "src/number.c", kFastjsonNumberHoisted,
       "Also hoist the overflow check out of the loop", "2024-08-05T09:50:00Z"},
      {kShaDiscovery[2], "src/number.c", kFastjsonNumberWide,
       "Load eight digits at once, with a bounds check per load", "2024-08-05T10:20:00Z"},
      {kShaDiscovery[3], "src/powers.c", kFastjsonPowers,
       "Look powers of ten up in a table of 23 doubles", "2024-08-05T10:35:00Z"},
  };
  // `tried` is not reset between steps and `parent` moves along, so the last version has the
  // number parser of the third beside its own src/powers.c.
  for (const Tried& t : discovery) {
    tried[t.path] = t.content;
    AddVersion(v, t.sha, kProjectFastjson, parent, t.message, t.when, tried);
    parent = t.sha;
  }
  Files img = {{"README.md", kImgresizeReadme},
               {"Makefile", kImgresizeMakefile},
               {"src/kernels.h", kImgresizeKernels},
               {"src/main.c", kImgresizeMain}};
  AddVersion(v, kShaImgresizeBase, kProjectImgresize, nullptr, "Release 1.4.0",
             "2024-06-02T14:00:00Z", img);
  // The AVX version adds a kernel file and changes the shared header, so its diff has one added
  // and one modified file.
  Files avx = img;
  avx["src/kernels.h"] = kImgresizeKernelsAVX;
  avx["src/kernels_avx2.c"] = kImgresizeAVX;
  AddVersion(v, kShaImgresizeAVX, kProjectImgresize, kShaImgresizeBase,
             "Add an AVX2 bilinear kernel", "2024-06-15T13:45:00Z", avx);
  AddVersion(
      v, kShaKvstoreBase, kProjectKvstore, nullptr, "Compact levels in the background",
      "2024-07-11T08:00:00Z",
      {{"README.md", kKvstoreReadme}, {"Makefile", kKvstoreMakefile}, {"src/kv.c", kKvstoreMain}});

  // Newest first, as the service lists them.
  json simdCS = Changeset(kChangesetFastjsonSIMD, kProjectFastjson, "SIMD whitespace skipping",
                          "Scan blanks with SSE2 instead of byte by byte", kShaFastjsonBase,
                          {kShaFastjsonSIMD}, "2024-06-12T10:00:00Z", "2024-06-13T09:30:00Z");
  // The members below describe a finished push with an open pull request and have to agree with
  // each other. Because the branch already exists, reading this changeset does not go through the
  // delay that a fresh push has.
  simdCS["status"] = "pull_request";
  simdCS["publishedToBranchName"] = "corvane/simd-whitespace";
  simdCS["publishedVersionSha"] = kShaFastjsonSIMD;
  simdCS["lastKnownShaOnPublishedBranch"] = kShaFastjsonSIMD;
  simdCS["publishedBranchExists"] = true;
  simdCS["remoteBranchUrl"] = "https://git.example.com/ada/fastjson/tree/corvane/simd-whitespace";
  simdCS["prBaseBranchName"] = "main";
  simdCS["prUrl"] = "https://git.example.com/ada/fastjson/pulls/42";
  simdCS["prStatus"] = "open";
  json discoveryCS = Changeset(
      kDiscoveryChangesetFastjson, kProjectFastjson, "Discovery: faster number parsing",
      "Make number parsing in the tokenizer faster without changing its results", kShaFastjsonBase,
      {kShaDiscovery[3], kShaDiscovery[2], kShaDiscovery[1], kShaDiscovery[0]},
      "2024-08-05T09:05:00Z", "2024-08-05T10:35:00Z");
  discoveryCS["discoveryRunId"] = kDiscoveryRunFastjson;
  discoveryCS["discoveryVersionId"] = kDiscoveryVersionBest;
  // Routes that create a changeset insert it at the front, so this order has to be newest first
  // for the list to stay sorted.
  d["changesets"] = json::array({
      discoveryCS,
      Changeset(kChangesetFastjsonDocs, kProjectFastjson, "Document the streaming API", nullptr,
                kShaFastjsonBase, {}, "2024-06-25T15:10:00Z", "2024-06-25T15:10:00Z"),
      Changeset(kChangesetFastjsonArena, kProjectFastjson, "Arena allocation for parse trees",
                "One allocation per document instead of one per node", kShaFastjsonBase,
                {kShaFastjsonArena2, kShaFastjsonArena1}, "2024-06-20T08:00:00Z",
                "2024-06-20T09:05:00Z"),
      Changeset(kChangesetImgresizeAVX, kProjectImgresize, "AVX2 bilinear kernel", nullptr,
                kShaImgresizeBase, {kShaImgresizeAVX}, "2024-06-15T13:00:00Z",
                "2024-06-15T13:45:00Z"),
      simdCS,
  });

  // Built as a pending validation and then filled in as finished, so that it has the same members
  // as one that a request starts.
  json seeded = NewValidation(kValidationFastjsonSIMD, kProcessValidationFastjsonSIMD,
                              kProjectFastjson, kChangesetFastjsonSIMD, kShaFastjsonSIMD,
                              d["scripts"][0], json::object(), "2024-06-12T10:40:00Z");
  const double runtimes[] = {4.82, 12.37, 0.21};
  for (size_t i = 0; i < seeded["commands"].size(); ++i) {
    json& c = seeded["commands"][i];
    c["exitCode"] = 0;
    c["runtime"] = runtimes[i % 3];
    if (c["measureCpu"].get<bool>()) c["cpu"] = 97.5;
    if (c["measureMemory"].get<bool>()) c["memory"] = 48.2;
    c["iterationsTaken"] = 1;
    c["status"] = "success";
    // Seconds 10, 11 and 12 for the three commands; the last equals the completion time of the
    // whole validation. The sum has to stay at two digits to form a proper time.
    c["completedAt"] = "2024-06-12T10:41:" + std::to_string(10 + i) + "Z";
  }
  seeded["status"] = "success";
  seeded["completedAt"] = seeded["updatedAt"] = "2024-06-12T10:41:12Z";
  seeded["_reads"] = 2;
  d["validations"] = json::array({seeded});
  return d;
}

// ---- reading the store (the caller holds the lock)

struct Data {
  // A Data is a light handle made for one request or callback. The pointers its methods return
  // lead into the store's arrays, so they hold while the lock is held and until the array they
  // point into gains or loses an element.
  std::shared_ptr<Store> store;
  Pace pace = {};
  // Zero leaves the delay of a pushed branch to the usual rule; a positive number fixes the read
  // at which the branch appears.
  int branchReads = 0;
  json& docs() const { return store->docs; }

  json* FindProject(const std::string& id) const { return FindByID(docs()["projects"], id); }
  json* FindChangeset(const std::string& project, const std::string& id) const {
    json* c = FindByID(docs()["changesets"], id);
    // A changeset of another project is treated as not there, so it cannot be reached through the
    // wrong project's path.
    return c && (*c)["projectId"] == project ? c : nullptr;
  }
  // The changeset a route names in its project, or the 404 answer.
  std::optional<Answer> RouteChangeset(const Params& p, json** out) const {
    // The project is checked first, so an unknown project is reported as such even if the
    // changeset exists. `*out` may be used once the call has returned no answer.
    if (!FindProject(p["projectId"])) return NotFound("Project not found");
    *out = FindChangeset(p["projectId"], p["changesetId"]);
    if (!*out) return NotFound("Changeset not found");
    return std::nullopt;
  }
  // A version of the project, or null.
  json* FindVersion(const std::string& project, const std::string& sha) const {
    auto it = docs()["versions"].find(sha);
    // A commit of another project counts as unknown, although all commits share one map.
    if (it == docs()["versions"].end() || (*it)["project"] != project) return nullptr;
    return &*it;
  }
  // What the git provider holds for the project: its branches and how far
  // the tracked one is ahead of the project's commit.
  json& Remote(const std::string& project) const {
    // Indexing adds a null entry for a project without a remote, and the next line makes it an
    // empty one. Callers can therefore read and change the result without testing it.
    json& r = docs()["remotes"][project];
    if (!r.is_object()) r = {{"branches", json::array()}, {"commitsBehind", 0}};
    return r;
  }
  // A commit the project moves to (by an import, a pull or a branch
  // switch) has a tree: the files of the commit it moves from, with a line
  // added to each file the remote changed, or a fresh repository's files.
  void EnsureTree(const json& project, const std::string& sha, const std::string& from) const {
    const std::string id = project.value("id", "");
    // A tree that exists is left alone, so pulling the same commit twice changes nothing. An empty
    // name, as for a project without a repository, needs no tree.
    if (sha.empty() || FindVersion(id, sha)) return;
    Files files;
    if (const json* before = FindVersion(id, from)) {
      files = (*before)["files"].get<Files>();
      for (const json& path : Remote(id).value("changedFiles", json::array())) {
        files[path.get<std::string>()] += "/* upstream: " + sha.substr(0, 7) + " */\n";
      }
    } else {
      // Reached when the commit moved from has no tree in this project, as for a project just
      // created, which passes an empty `from`.
      const std::string name = project.value("name", "project");
      files = {{"README.md", "# " + name + "\n"},
               {"Makefile", "all:\n\t$(CC) -O2 -o build/" + name + " src/main.c\n"},
               {"src/main.c", "int main(void) { return 0; }\n"}};
    }
    std::string now = Now();
    // Parent and message follow from whether `from` was given and not from whether its files were
    // found.
    AddVersion(docs()["versions"], sha, id.c_str(), from.empty() ? nullptr : from.c_str(),
               from.empty() ? "Initial commit" : "Upstream changes", now.c_str(), files);
  }
  std::string NewID(const char* prefix, size_t width) const {
    // All kinds of records draw from one counter, so numbers are not consecutive within a kind.
    // The width is a minimum: with width 3, number 10 gives "010" and number 1000 makes the ID one
    // character longer. The caller must hold the lock, as the counter is read and then written.
    int n = docs()["next"].get<int>();
    docs()["next"] = n + 1;
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return prefix + digits;
  }
};

// The newest version, or the base while the changeset has none. Saves build on it and the default
// diff ends at it.
std::string Head(const json& cs) {
  const json& versions = cs["_versions"];
  return versions.empty() ? cs["baseVersionSha"].get<std::string>()
                          : versions[0].get<std::string>();
}

// Whether `sha` is the changeset's base or one of its versions.
bool InChangeset(const json& cs, const std::string& sha) {
  // The base is tested on its own because it is not part of `_versions`. It counts as inside, so
  // it can be validated, while pushing refuses it separately.
  if (cs["baseVersionSha"] == sha) return true;
  for (const json& v : cs["_versions"]) {
    if (v == sha) return true;
  }
  return false;
}

// The version a request names, else the changeset's head.
std::string VersionOrHead(const json& body, const json& cs) {
  // An empty text stands for no version named. The result is not checked here; callers look it up
  // or test it against the changeset.
  std::string sha = Text(body, "versionSha");
  return sha.empty() ? Head(cs) : sha;
}

// The compare answer between two versions' files.
json Compare(const json& base, const json& head, const std::string& baseSha,
             const std::string& headSha) {
  json diffs = json::array();
  int additions = 0, deletions = 0;
  const json& a = base["files"];
  const json& b = head["files"];
  // The sorted union of both sides' paths, so that added and removed files are found as well and
  // the diffs come in path order.
  std::set<std::string> paths;
  for (auto it = a.begin(); it != a.end(); ++it) paths.insert(it.key());
  for (auto it = b.begin(); it != b.end(); ++it) paths.insert(it.key());
  for (const std::string& path : paths) {
    // An optional keeps a file that is absent apart from one that is empty. Both absent cannot
    // happen, since the path came from one of the sides.
    std::optional<std::string> before, after;
    if (a.contains(path)) before = a[path].get<std::string>();
    if (b.contains(path)) after = b[path].get<std::string>();
    // Files with the same content are left out, so filesChanged counts real differences and not
    // all the files.
    if (before == after) continue;
    int add = 0, del = 0;
    // The counters are those of one file and are added to the totals after the call, since
    // UnifiedDiff sets them to zero first.
    std::string diff =
        UnifiedDiff(path, before ? &*before : nullptr, after ? &*after : nullptr, &add, &del);
    additions += add;
    deletions += del;
    // A missing old side makes the file "added" and a missing new side "removed". A line that was
    // replaced counts once as an addition and once as a deletion, so it adds 2 to the changes.
    diffs.push_back({{"path", path},
                     {"status", !before  ? "added"
                                : !after ? "removed"
                                         : "modified"},
                     {"additions", add},
                     {"deletions", del},
                     {"changes", add + del},
                     {"diff", diff},
                     {"language", Language(path)}});
  }
  return {{"baseVersion", baseSha}, {"headVersion", headSha}, {"filesChanged", diffs.size()},
          {"additions", additions}, {"deletions", deletions}, {"changes", additions + deletions},
          {"diffs", diffs}};
}

// The changeset as the service shows it, its counts worked out from its
// versions.
json ChangesetView(const Data& d, const json& cs) {
  json out = Public(cs);
  std::string base = cs["baseVersionSha"].get<std::string>();
  std::string head = Head(cs);
  out["headCommitSha"] = head;
  out["numberOfCommitsAhead"] = cs["_versions"].size();
  out["numberOfCommitsBehind"] = 0;
  int added = 0, modified = 0, removed = 0, additions = 0, deletions = 0;
  // Compared from base to head in one step: a line added by one version and removed by the next
  // does not appear in the totals.
  const json* baseV = d.FindVersion(cs["projectId"], base);
  const json* headV = d.FindVersion(cs["projectId"], head);
  // Without a tree for either commit the counts stay zero and the changeset is still shown. With
  // no versions yet, base and head are the same commit and the comparison is empty.
  if (baseV && headV) {
    json cmp = Compare(*baseV, *headV, base, head);
    additions = cmp["additions"];
    deletions = cmp["deletions"];
    // "changes" counts lines, so the files are counted here by their status; anything neither
    // added nor removed is modified.
    for (const json& f : cmp["diffs"]) {
      std::string s = f["status"];
      (s == "added" ? added : s == "removed" ? removed : modified)++;
    }
  }
  out["totalAdditions"] = additions;
  out["totalDeletions"] = deletions;
  out["filesAdded"] = added;
  out["filesModified"] = modified;
  out["filesDeleted"] = removed;
  // There is something to publish once a version exists. The next member additionally needs the
  // branch to be visible at the provider and no pull request to have been made yet.
  out["readyToPublish"] = !cs["_versions"].empty();
  out["readyForPr"] = cs["publishedBranchExists"].get<bool>() && cs["prUrl"].is_null();
  return out;
}

json VersionView(const json& cs, const std::string& sha, const json& v) {
  // The flags compare the commit with the changeset's own markers, so they are worked out at each
  // request and are not stored with the version. A marker that is still null equals no commit
  // name.
  return {{"sha", sha},
          {"message", v["message"]},
          {"author", v["author"]},
          {"updatedAt", v["updatedAt"]},
          {"isOriginal", sha == cs["baseVersionSha"]},
          {"isLastPublished", cs["publishedVersionSha"] == sha},
          {"isLastMerged", cs["mergedVersionSha"] == sha}};
}

json ProjectView(const json& p, const LoggedRequest& r) {
  json out = Public(p);
  // Key details are added on request and only for a project that names a key; the ID alone is part
  // of the plain record.
  if (r.Param("populateKey") == "true" && p.contains("keyId")) {
    // Compares with the seeded key of the data set's user, so the key named by the imgresize
    // project is shown with isOwner false.
    bool own = p["keyId"] == kKeyGitHub;
    out["keyInfo"] = {{"id", p["keyId"]}, {"isOwner", own}, {"type", "github_pat"}};
  }
  if (r.Param("includeGitInfo") == "true") {
    std::string url = p.value("gitUrl", "");
    // Takes what follows the last slash, so a URL ending in "/ada/fastjson.git" gives
    // "fastjson.git" and then "fastjson". Without a slash, npos + 1 is 0 and the whole text is
    // taken.
    std::string repo = url.substr(url.rfind('/') + 1);
    if (repo.size() > 4 && repo.compare(repo.size() - 4, 4, ".git") == 0)
      repo.resize(repo.size() - 4);
    out["gitInfo"] = {{"owner", "ada"},
                      {"host", "git.example.com"},
                      {"repo", repo},
                      {"provider", "github"},
                      {"protocol", "https"},
                      {"branchUrl", "https://git.example.com/ada/" + repo + "/tree/" +
                                        p.value("gitBranch", "main")}};
  }
  return out;
}

// The readings a validation records: by a seeded script, on the metrics
// that the discovery area defines for its project (their IDs are that
// area's); by a user's script, on what its benchmark commands measure.
struct ValidationReading {
  std::string metricID;
  std::string aggregator;
  double seeded;    // in the finished validation of the data set
  double fresh;     // in one that a request started
  double starting;  // in one of the project's commit (as its discovery baseline)
};

std::vector<ValidationReading> ReadingsOf(const Data& d, const std::string& project,
                                          const std::string& scriptID) {
  // A script that a request created has no fixed readings, so they are worked out from the metrics
  // its commands produce. A script deleted since then is replaced by a null document.
  if (!SeededScript(scriptID)) {
    const json* script = FindByID(d.docs()["scripts"], scriptID);
    std::vector<ValidationReading> out;
    for (const json& m : ScriptMetrics(script ? *script : json())) {
      double start = StartingReading(Text(m, "name"));
      // The order is seeded, fresh, starting. The fresh value lies 3 percent under the starting
      // one: a start of 200 gives 194 for a validated change and 200 for the base commit.
      out.push_back({Text(m, "id"), Text(m, "aggregator"), start, start * 0.97, start});
    }
    return out;
  }
  if (project == kProjectFastjson) {
    // The fixed numbers make the validation of the data set differ from later ones, while a
    // validation of the starting commit takes the shared starting values, so that it agrees with
    // them.
    return {{"6652e1000000000000000001", "median", 1185.0, 1290.0, StartingReading("parse_time")},
            {"6652e1000000000000000002", "mean", 528.4, 482.1, StartingReading("throughput")},
            {"6652e1000000000000000004", "mean", 4710.0, 4983.0, StartingReading("peak_rss")}};
  }
  if (project == kProjectImgresize) {
    return {{"6652e1000000000000000005", "median", 41.5, 37.9, StartingReading("resize_time")}};
  }
  // Projects without metrics of their own, such as kvstore, give an empty list, and their
  // validations then contribute no statistics.
  return {};
}

// The value of each reading a passed validation `v` of the project took;
// `start` is the commit the project's changesets start from.
std::vector<std::pair<const ValidationReading*, double>> ReadingValues(
    const std::vector<ValidationReading>& readings, const json& v, const std::string& start) {
  // The data set's own validation is recognised by its ID and goes first. After it, a run on the
  // base commit gives the starting value and a run on any other commit the fresh one.
  const bool seeded = v["id"] == kValidationFastjsonSIMD, starting = v["versionSha"] == start;
  std::vector<std::pair<const ValidationReading*, double>> out;
  // The result points into `readings`, so the vector must live as long as the result is used.
  // Callers therefore keep it in a variable and do not pass a temporary.
  for (const ValidationReading& m : readings) {
    out.push_back({&m, seeded ? m.seeded : starting ? m.starting : m.fresh});
  }
  return out;
}

// Moves a validation on by one read (of it or of its process), or as far
// as time has taken it: pending, then running with its first command done,
// then passed with every command done.
void AdvanceValidation(json& v, const Pace& pace) {
  // Whichever is further along counts, the number of reads or the steps of time since the start,
  // so a client that polls seldom and one that polls often both reach the end.
  int reads = std::max(v["_reads"].get<int>() + 1, pace.Steps(v.value("_mark", int64_t{0})));
  v["_reads"] = reads;
  // A finished validation keeps its results and time stamps however often it is read; just the
  // read count goes on.
  if (v["status"] == "success" || v["status"] == "failed" || v["status"] == "cancelled") return;
  json& cmds = v["commands"];
  const double runtimes[] = {3.91, 11.84, 0.18};
  // With three commands, the first read leaves them at success, running and pending, and the
  // second completes them. A validation of one command is finished by its first read, because the
  // one command done is then all of them.
  size_t done = reads == 1 ? 1 : cmds.size();
  for (size_t i = 0; i < cmds.size() && i < done; ++i) {
    json& c = cmds[i];
    // Commands finished by an earlier read are passed over, so that their completion time does not
    // move.
    if (c["status"] == "success") continue;
    c["exitCode"] = 0;
    c["status"] = "success";
    // The runtimes are fixed and repeat after the third command. CPU and memory are filled in
    // where the command asks for them and otherwise stay null.
    c["runtime"] = runtimes[i % 3];
    if (c["measureCpu"].get<bool>()) c["cpu"] = 96.8;
    if (c["measureMemory"].get<bool>()) c["memory"] = 47.9;
    c["iterationsTaken"] = 1;
    c["completedAt"] = Now();
  }
  // Does nothing once all commands are done. Otherwise the first unfinished command is the running
  // one and those after it wait.
  for (size_t i = done; i < cmds.size(); ++i) cmds[i]["status"] = i == done ? "running" : "pending";
  v["status"] = done == cmds.size() ? "success" : "running";
  v["updatedAt"] = Now();
  if (done == cmds.size()) v["completedAt"] = Now();
}

// The validation whose run is process `id`.
json* ValidationOfProcess(json& docs, const std::string& id) {
  // A validation without a process has a null here, which equals no ID, so it cannot be found
  // through the processes routes.
  for (json& v : docs["validations"]) {
    if (v["processId"] == id) return &v;
  }
  return nullptr;
}

// A validation's run as the processes routes show it: its state, and how
// many of its commands have finished.
json ValidationProcess(const json& v) {
  const json& cmds = v["commands"];
  size_t done = 0;
  // The comparison adds 1 for each command that has ended, failed ones included.
  for (const json& c : cmds) done += c["status"] == "success" || c["status"] == "failed";
  // Whole percent, rounded down: 1 of 3 commands gives 33. A script without commands would divide
  // by zero and counts as complete.
  int progress = cmds.empty() ? 100 : static_cast<int>(done * 100 / cmds.size());
  std::string status = v["status"];
  return ProcessRecord(
      v["processId"], "changeset_validation", status.c_str(), progress,
      {{"validationId", v["id"]}, {"completedCommands", done}, {"totalCommands", cmds.size()}});
}

// Its log: one line per command that has started.
json ValidationProcessLogs(const json& v) {
  const std::string log = "log-" + v["processId"].get<std::string>();
  // The first line stands for the validation itself and has number 1, so the first command's line
  // has number 2.
  json lines =
      json::array({ProcessLogLine(log, 1, v["createdAt"], "info",
                                  "Validation of " + v["versionSha"].get<std::string>() +
                                      " with script " + v["scriptName"].get<std::string>())});
  for (const json& c : v["commands"]) {
    if (c["status"] == "pending") continue;
    // A command that is still running has no completion time, so its line takes the time of the
    // validation's last change.
    std::string at = c["completedAt"].is_string() ? c["completedAt"] : v["updatedAt"];
    std::string text =
        c["command"].get<std::string>() +
        (c["status"] == "running" ? ": running" : ": exit code " + c["exitCode"].dump());
    lines.push_back(ProcessLogLine(log, static_cast<int>(lines.size()) + 1, at, "info", text));
  }
  return lines;
}

std::string Slug(const std::string& name) {
  // Letters and digits are kept in lower case and each run of other characters becomes a single
  // dash: "SIMD (v2)!" gives "simd-v2".
  std::string out;
  for (char c : name) {
    // std::isalnum and std::tolower are undefined for negative values, which a plain char may have
    // for bytes outside ASCII.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out.push_back(static_cast<char>(std::tolower(u)));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // A name without a letter or digit would leave an empty branch name after the prefix.
  return out.empty() ? "changeset" : out;
}

// The 409 or 400 refusal of a guarded write, as the service writes it.
Answer Refusal(int status, const char* code, std::string msg, json sideloads) {
  // The details of the refusal, such as the current head, sit in the nested sideloads, where a
  // client can read them without parsing the message.
  return JSONAnswer(
      status, {{"error_code", code},
               {"content", {{"msg", std::move(msg)}, {"stderr", {{"sideloads", sideloads}}}}}});
}

// An import under way is done at the first read of the project; with a
// pace, after a step of time (or a second read), so that a wait sees it.
void AdvanceImport(json& project, const Pace& pace, bool read) {
  // A project without the member, or one already imported, is left alone, so callers may call this
  // at any time.
  if (project.value("importedStatus", "") != "importing") return;
  // Listing the projects passes false and does not count as a read, but it still finishes an
  // import whose time has come.
  int reads = project.value("_importReads", 0) + (read ? 1 : 0);
  project["_importReads"] = reads;
  // With a timed pace, the second read or one step of time ends the import, so the first quick
  // read still shows it under way. Without one, the first read ends it.
  bool done = pace.timed ? reads >= 2 || pace.Steps(project.value("_importMark", int64_t{0})) >= 1
                         : reads >= 1;
  if (!done) return;
  project["importedStatus"] = "success";
  project["updatedAt"] = Now();
}

// ---- routes

using Locked = std::function<Answer(Data&, const LoggedRequest&, const Params&)>;

// The handlers get a Data whose store is already locked by the wrapper `locked`; they must neither
// take the lock again nor call back into the functions set on the world, which take it too.
void InstallProjects(Router& s, const std::function<Route(Locked)>& locked) {
  s.On("GET", "/api/code/projects", locked([](Data& d, const LoggedRequest& r, const Params&) {
         std::string search = r.Param("search");
         std::string user = r.Param("userIds");
         json all = json::array();
         for (json& p : d.docs()["projects"]) {
           AdvanceImport(p, d.pace, false);
           // Filtered before paging, so the pages hold matching projects and are not thinned out
           // afterwards.
           if (!search.empty() && !ContainsFold(p["name"].get<std::string>(), search)) continue;
           if (!user.empty() && p["userId"] != user) continue;
           all.push_back(ProjectView(p, r));
         }
         return JSONAnswer(200, Page(all, r));
       }));
  s.On("POST", "/api/code/projects", locked([](Data& d, const LoggedRequest& r, const Params&) {
         json body = BodyJSON(r);
         if (auto bad = Require(body, {"name"})) return *bad;
         std::string now = Now();
         json p = {{"id", d.NewID("6650a1b2-c3d4-4e5f-8102-030100000", 3)},
                   {"userId", kUserID},
                   {"runnerName", "default"},
                   {"importedStatus", "importing"},
                   {"createdAt", now},
                   {"updatedAt", now}};
         // Members of the request go over the defaults above, for example another runnerName; the
         // two time stamps stay the server's.
         for (auto it = body.begin(); it != body.end(); ++it) {
           if (it.key() != "createdAt" && it.key() != "updatedAt") p[it.key()] = it.value();
         }
         if (p.contains("gitUrl") && !p.contains("gitBranch")) p["gitBranch"] = "main";
         // Made from the URL, so two projects imported from the same repository stand on the same
         // commit name.
         if (p.contains("gitUrl")) p["gitHash"] = CommitSha(p["gitUrl"].get<std::string>());
         json answer = ProjectView(p, r);
         // The import finishes in the background: at the next read, or
         // with time.
         p["_importReads"] = 0;
         p["_importMark"] = Pace::Mark();
         d.docs()["projects"].push_back(p);
         // The empty last argument says that there is no earlier commit, which gives the project
         // the files of a fresh repository.
         if (p.contains("gitHash")) d.EnsureTree(p, p["gitHash"], "");
         // The remote gets the project's branch as its single one, so that later pulls and branch
         // checks find it. Without a repository the list is empty and such requests are refused.
         json branches = json::array();
         if (p.contains("gitUrl")) {
           branches.push_back(
               {{"name", p["gitBranch"]}, {"commit", p["gitHash"]}, {"isDefault", true}});
         }
         d.Remote(p["id"])["branches"] = branches;
         return JSONAnswer(200, answer);
       }));
  s.On("GET", "/api/code/projects/{projectId}",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* project = d.FindProject(p["projectId"]);
         if (!project) return NotFound("Project not found");
         // Advanced before the view is made, so with an untimed pace the first read after creation
         // already shows the import as done.
         AdvanceImport(*project, d.pace, true);
         return JSONAnswer(200, ProjectView(*project, r));
       }));
  s.On("PATCH", "/api/code/projects/{projectId}",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* project = d.FindProject(p["projectId"]);
         if (!project) return NotFound("Project not found");
         json body = BodyJSON(r);
         if (auto bad = Require(body, {})) return *bad;
         for (auto it = body.begin(); it != body.end(); ++it) {
           // ID and creation time cannot be changed. Other members are replaced as given, so a
           // null is stored as null and does not remove the member.
           if (it.key() != "id" && it.key() != "createdAt") (*project)[it.key()] = it.value();
         }
         (*project)["updatedAt"] = Now();
         return JSONAnswer(200, ProjectView(*project, r));
       }));
  s.On("DELETE", "/api/code/projects/{projectId}",
       locked([](Data& d, const LoggedRequest&, const Params& p) {
         json& projects = d.docs()["projects"];
         for (size_t i = 0; i < projects.size(); ++i) {
           if (projects[i]["id"] != p["projectId"]) continue;
           // The loop has to end after this, which the return below does, because the elements
           // after i have moved down by one.
           projects.erase(i);
           json& changesets = d.docs()["changesets"];
           // Goes from the end so that an erase moves only elements already looked at. The
           // project's scripts, versions and validations stay in the store; their routes look the
           // project up first and answer 404.
           for (size_t j = changesets.size(); j-- > 0;) {
             if (changesets[j]["projectId"] == p["projectId"]) changesets.erase(j);
           }
           return JSONAnswer(200, {{"message", "Project deleted"}});
         }
         return NotFound("Project not found");
       }));
  s.On("POST", "/api/code/projects/{projectId}/update",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* project = d.FindProject(p["projectId"]);
         if (!project) return NotFound("Project not found");
         json body = BodyJSON(r);
         if (auto bad = Require(body, {})) return *bad;
         std::string branch = Text(body, "branch");
         // Without a branch in the request the update is a pull of the tracked branch; with one it
         // is also a switch.
         if (branch.empty()) branch = project->value("gitBranch", "main");
         json& remote = d.Remote(p["projectId"]);
         // Points into the remote's branch list, which must not change until the answer has been
         // made from it.
         const json* found = nullptr;
         for (const json& b : remote["branches"]) {
           if (b["name"] == branch) found = &b;
         }
         if (!found) return Detail(400, "Branch '" + branch + "' not found on the remote");
         // Has to come before the project's gitHash is replaced, since the new tree is built from
         // the files of the commit it still stands on.
         d.EnsureTree(*project, (*found)["commit"], project->value("gitHash", ""));
         (*project)["gitBranch"] = branch;
         (*project)["gitHash"] = (*found)["commit"];
         (*project)["updatedAt"] = Now();
         // Besides the displayed count, this ends the merge conflicts of pushes, which are looked
         // for only while the project is behind.
         remote["commitsBehind"] = 0;
         return JSONAnswer(200, {{"message", "Project updated"}, {"gitHash", (*found)["commit"]}});
       }));
  s.On("GET", "/api/code/projects/{projectId}/compare",
       locked([](Data& d, const LoggedRequest&, const Params& p) {
         json* project = d.FindProject(p["projectId"]);
         if (!project) return NotFound("Project not found");
         const json& remote = d.Remote(p["projectId"]);
         // Starts from the project's own commit, so a tracked branch that the remote does not know
         // gives a distance of 0.
         std::string head = project->value("gitHash", "");
         for (const json& b : remote.value("branches", json::array())) {
           if (b["name"] == project->value("gitBranch", "")) head = b["commit"];
         }
         // The stored distance counts while the commits differ: fastjson begins at 2 and is at 0
         // after an update has moved it to the head.
         int behind = head == project->value("gitHash", "") ? 0 : remote.value("commitsBehind", 1);
         return JSONAnswer(200, {{"commitsBehind", behind}, {"headCommitSha", head}});
       }));
  s.On("POST", "/api/code/projects/{projectId}/reset-base-branch",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* project = d.FindProject(p["projectId"]);
         if (!project) return NotFound("Project not found");
         json body = BodyJSON(r);
         if (auto bad = Require(body, {"branchName"})) return *bad;
         std::string branch = Text(body, "branchName");
         json& remote = d.Remote(p["projectId"]);
         for (const json& b : remote.value("branches", json::array())) {
           if (b["name"] != branch) continue;
           std::string base = Text(body, "baseSha");
           // The branch must exist even when a commit is given; the commit then replaces the
           // branch's head as the target.
           std::string target = base.empty() ? b["commit"].get<std::string>() : base;
           // Called while gitHash still names the old commit, whose files the new tree starts
           // from.
           d.EnsureTree(*project, target, project->value("gitHash", ""));
           (*project)["gitBranch"] = branch;
           (*project)["gitHash"] = target;
           (*project)["updatedAt"] = Now();
           // Moving to a chosen commit may leave the project behind the branch, so the distance is
           // cleared only when it went to the head.
           if (base.empty()) remote["commitsBehind"] = 0;
           return JSONAnswer(200, ProjectView(*project, r));
         }
         return Detail(400, "Branch '" + branch + "' not found on the remote");
       }));
  s.On("POST", "/api/code/git/branches", locked([](Data& d, const LoggedRequest& r, const Params&) {
         json body = BodyJSON(r);
         if (auto bad = Require(body, {"gitUrl"})) return *bad;
         for (const json& project : d.docs()["projects"]) {
           // The repository is recognised by the exact URL of a project that uses it; the first
           // such project answers for it.
           if (project.value("gitUrl", "") != Text(body, "gitUrl")) continue;
           const json& remote = d.Remote(project["id"]);
           json branches = remote.value("branches", json::array());
           // The main branch is taken to be the first in the list, which is where the seeded
           // remotes have their default branch.
           std::string main = branches.empty() ? "main" : branches[0]["name"].get<std::string>();
           return JSONAnswer(200, {{"mainBranch", main}, {"branches", branches}});
         }
         return Detail(400, "Repository not found or not accessible with the given key");
       }));
}

void InstallKeys(Router& s, const std::function<Route(Locked)>& locked) {
  s.On("GET", "/api/utils/keys", locked([](Data& d, const LoggedRequest& r, const Params&) {
         std::string provider = r.Param("provider");
         json all = json::array();
         for (const json& k : d.docs()["keys"]) {
           // rfind with position 0 tests for a prefix, so the provider "github" finds a key of
           // type "github_pat".
           if (provider.empty() || k["type"].get<std::string>().rfind(provider, 0) == 0) {
             all.push_back(Public(k));
           }
         }
         return JSONAnswer(200, Page(all, r));
       }));
  s.On("POST", "/api/utils/keys", locked([](Data& d, const LoggedRequest& r, const Params&) {
         json body = BodyJSON(r);
         // The three members must be present and not null; their kinds are not checked here.
         if (auto bad = Require(body, {"name", "type", "params"})) return *bad;
         std::string now = Now();
         // The token stays with the service; no answer carries it.
         json key = {{"id", d.NewID("9c1e5a3f-7b2d-4c8e-a0f6-d3b5e7a9c", 3)},
                     {"name", body["name"]},
                     {"userId", kUserID},
                     {"type", body["type"]},
                     {"default", body.value("default", false)},
                     {"createdAt", now},
                     {"updatedAt", now},
                     {"_params", body["params"]}};
         d.docs()["keys"].push_back(key);
         // The underscore in `_params` is what keeps the token out of this answer, the list and
         // the answer to a deletion; under another name Public would pass it on.
         return JSONAnswer(200, Public(key));
       }));
  s.On("DELETE", "/api/utils/keys/{id}", locked([](Data& d, const LoggedRequest&, const Params& p) {
         json& keys = d.docs()["keys"];
         for (size_t i = 0; i < keys.size(); ++i) {
           if (keys[i]["id"] != p["id"]) continue;
           // Copied before the erase, because the answer shows the deleted key.
           json gone = Public(keys[i]);
           keys.erase(i);
           return JSONAnswer(200, gone);
         }
         return NotFound("Key not found");
       }));
}

// The script's commands as the service stores them.
json ScriptCommands(const std::string& scriptID, const json& requested) {
  json out = json::array();
  int i = 0;
  for (const json& c : requested) {
    // Counts from 1. The ID takes this place, while `order` may be set by the request; the array
    // keeps the order in which the commands came.
    ++i;
    out.push_back({{"id", scriptID.substr(0, 24) + "c" + std::to_string(i)},
                   {"scriptId", scriptID},
                   {"order", c.value("order", i)},
                   {"command", c.value("command", "")},
                   {"category", c.value("category", "setup")},
                   {"measureRuntime", c.value("measureRuntime", false)},
                   {"measureCpu", c.value("measureCpu", false)},
                   {"measureMemory", c.value("measureMemory", false)}});
  }
  return out;
}

void InstallScripts(Router& s, const std::function<Route(Locked)>& locked) {
  const std::string base = "/api/code/projects/{projectId}/validation-scripts";
  s.On("GET", base, locked([](Data& d, const LoggedRequest&, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         json scripts = json::array();
         for (const json& sc : d.docs()["scripts"]) {
           if (sc["projectId"] == p["projectId"]) scripts.push_back(sc);
         }
         return JSONAnswer(200, {{"scripts", scripts}});
       }));
  s.On("POST", base, locked([](Data& d, const LoggedRequest& r, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         json body = BodyJSON(r);
         if (auto bad = Require(body, {"name"})) return *bad;
         std::string id = d.NewID("7e2d9a41-5c3b-4e8f-a6d1-0b9c8f7e6", 3);
         std::string now = Now();
         // The first script of a project becomes its default, so that a validation without a named
         // script has one to run. Worked out before the new script is added, or it would find
         // itself.
         bool first = true;
         for (const json& sc : d.docs()["scripts"])
           first = first && sc["projectId"] != p["projectId"];
         // A script made from another starts with the other's commands,
         // unless the request gives its own.
         json requested = body.value("commands", json::array());
         std::string source = Text(body, "sourceScriptId");
         if (!source.empty()) {
           const json* from = FindByID(d.docs()["scripts"], source);
           // A script of another project is answered as if it did not exist.
           if (!from || (*from)["projectId"] != p["projectId"]) {
             return NotFound("Validation script not found");
           }
           // Only what describes a command is copied. ID, script ID and order belong to the source
           // script and are given anew by ScriptCommands.
           if (requested.empty()) {
             for (const json& c : (*from)["commands"]) {
               requested.push_back({{"command", c["command"]},
                                    {"category", c["category"]},
                                    {"measureRuntime", c["measureRuntime"]},
                                    {"measureCpu", c["measureCpu"]},
                                    {"measureMemory", c["measureMemory"]}});
             }
           }
         }
         json commands = ScriptCommands(id, requested);
         bool metrics = false;
         // Decided by the category alone: one benchmark command is enough, whether or not it
         // measures anything. The PATCH route below applies the same rule.
         for (const json& c : commands) metrics = metrics || c["category"] == "benchmark";
         json script = {{"id", id},
                        {"projectId", p["projectId"]},
                        {"kind", body.value("kind", "template")},
                        {"name", body["name"]},
                        {"description", body.value("description", json(nullptr))},
                        {"isDefault", first},
                        {"sourceScriptId", body.value("sourceScriptId", json(nullptr))},
                        {"producesMetrics", metrics},
                        {"createdBy", kUserID},
                        {"createdAt", now},
                        {"updatedAt", now},
                        {"commands", commands}};
         d.docs()["scripts"].push_back(script);
         return JSONAnswer(200, script);
       }));
  s.On("GET", base + "/{scriptId}", locked([](Data& d, const LoggedRequest&, const Params& p) {
         json* sc = FindByID(d.docs()["scripts"], p["scriptId"]);
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         // The lookup by ID covers the scripts of all projects, so the owner has to be compared as
         // well.
         if (!sc || (*sc)["projectId"] != p["projectId"])
           return NotFound("Validation script not found");
         return JSONAnswer(200, *sc);
       }));
  s.On("PATCH", base + "/{scriptId}", locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* sc = FindByID(d.docs()["scripts"], p["scriptId"]);
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         if (!sc || (*sc)["projectId"] != p["projectId"])
           return NotFound("Validation script not found");
         json body = BodyJSON(r);
         if (auto bad = Require(body, {})) return *bad;
         // A name that is not a string is ignored and the old one stays.
         if (body.contains("name") && body["name"].is_string()) (*sc)["name"] = body["name"];
         // An empty string clears the description to null, the same value that a script created
         // without one has.
         if (body.contains("description")) {
           const json& desc = body["description"];
           (*sc)["description"] =
               desc.is_string() && desc.get<std::string>().empty() ? json(nullptr) : desc;
         }
         // The list replaces the old commands as a whole and is numbered from 1 again.
         // producesMetrics depends on it and has to be worked out anew at the same time.
         if (body.contains("commands") && body["commands"].is_array()) {
           (*sc)["commands"] = ScriptCommands(p["scriptId"], body["commands"]);
           bool metrics = false;
           for (const json& c : (*sc)["commands"])
             metrics = metrics || c["category"] == "benchmark";
           (*sc)["producesMetrics"] = metrics;
         }
         (*sc)["updatedAt"] = Now();
         return JSONAnswer(200, *sc);
       }));
  s.On("DELETE", base + "/{scriptId}", locked([](Data& d, const LoggedRequest&, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         json& scripts = d.docs()["scripts"];
         for (size_t i = 0; i < scripts.size(); ++i) {
           if (scripts[i]["id"] != p["scriptId"] || scripts[i]["projectId"] != p["projectId"])
             continue;
           // The default is kept because validations that name no script depend on it; another
           // script has to take over the role first.
           if (scripts[i]["isDefault"].get<bool>()) {
             return Detail(400,
                           "The default validation script cannot be deleted; make another "
                           "script the default first");
           }
           scripts.erase(i);
           return JSONAnswer(200, {{"message", "Validation script deleted"}});
         }
         return NotFound("Validation script not found");
       }));
  s.On("POST", base + "/{scriptId}/default",
       locked([](Data& d, const LoggedRequest&, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         json* sc = FindByID(d.docs()["scripts"], p["scriptId"]);
         if (!sc || (*sc)["projectId"] != p["projectId"])
           return NotFound("Validation script not found");
         // Sets the flag on all scripts of the project in one pass, so exactly the named one has
         // it afterwards. Scripts of other projects are not touched.
         for (json& other : d.docs()["scripts"]) {
           if (other["projectId"] == p["projectId"])
             other["isDefault"] = other["id"] == p["scriptId"];
         }
         (*sc)["updatedAt"] = Now();
         return JSONAnswer(200, *sc);
       }));
}

void InstallChangesets(Router& s, const std::function<Route(Locked)>& locked) {
  const std::string base = "/api/code/projects/{projectId}/changesets";
  const std::string one = base + "/{changesetId}";
  s.On("GET", base, locked([](Data& d, const LoggedRequest& r, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         std::string search = r.Param("search"), run = r.Param("discoveryRunId");
         json all = json::array();
         for (const json& cs : d.docs()["changesets"]) {
           if (cs["projectId"] != p["projectId"]) continue;
           if (!search.empty() && !ContainsFold(cs["name"].get<std::string>(), search)) continue;
           // A changeset made outside a discovery run has a null here and is left out when a run
           // is asked for.
           if (!run.empty() && cs["discoveryRunId"] != run) continue;
           all.push_back(ChangesetView(d, cs));
         }
         return JSONAnswer(200, Page(all, r));
       }));
  s.On("POST", base, locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* project = d.FindProject(p["projectId"]);
         if (!project) return NotFound("Project not found");
         json body = BodyJSON(r);
         if (auto bad = Require(body, {})) return *bad;
         std::string name = Text(body, "name");
         std::string now = Now();
         // A changeset starts from the project's current commit unless the request names another,
         // and keeps that base when the project later moves on.
         std::string baseSha = project->value("gitHash", "");
         std::string ref = Text(body, "sourceRef");
         if (!ref.empty()) {
           // The ref has to be a commit stored for the project; the name of a branch is not
           // resolved here.
           if (!d.FindVersion(p["projectId"], ref))
             return Detail(400, "Unknown source ref '" + ref + "'");
           baseSha = ref;
         }
         // Built with an empty ID and name to get all the members with their starting values; the
         // lines below fill in what the request decides.
         json cs = Changeset("", project->value("id", "").c_str(), "", nullptr, baseSha.c_str(), {},
                             now.c_str(), now.c_str());
         cs["id"] = d.NewID("3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e", 3);
         // The first ten characters of the time are its date, so an unnamed changeset is called by
         // the day on which it was made.
         cs["name"] = name.empty() ? "Changeset " + now.substr(0, 10) : name;
         cs["description"] = body.value("description", json(nullptr));
         cs["type"] = body.value("type", "standalone");
         cs["sourceBranch"] = project->value("gitBranch", "main");
         cs["discoveryRunId"] = body.value("discoveryRunId", json(nullptr));
         // Goes to the front, since the list is newest first.
         d.docs()["changesets"].insert(d.docs()["changesets"].begin(), cs);
         return JSONAnswer(200, ChangesetView(d, cs));
       }));
  s.On("GET", one, locked([](Data& d, const LoggedRequest&, const Params& p) {
         json* cs = nullptr;
         // RouteChangeset either returns the answer to send or leaves a usable pointer in `cs`;
         // the other changeset routes use it in the same way.
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         // A branch just pushed shows up at the provider a read later.
         if (!(*cs)["publishedBranchExists"].get<bool>() &&
             !(*cs)["publishedToBranchName"].is_null()) {
           // Reads are counted only between a push and the moment the branch appears.
           int reads = (*cs)["_branchReads"].get<int>() + 1;
           (*cs)["_branchReads"] = reads;
           // With branchReads set to 3 the third read shows the branch, however much time has
           // passed. With 0 it is the second read, or an earlier one if a step of time has gone by
           // since the push.
           const bool shown =
               d.branchReads > 0
                   ? reads >= d.branchReads
                   : reads >= 2 || d.pace.Steps(cs->value("_branchMark", int64_t{0})) >= 1;
           if (shown) {
             (*cs)["publishedBranchExists"] = true;
           }
         }
         return JSONAnswer(200, ChangesetView(d, *cs));
       }));
  s.On("DELETE", one, locked([](Data& d, const LoggedRequest&, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         json& all = d.docs()["changesets"];
         // RouteChangeset has found the record but not its place, which erasing needs. The
         // versions stay in the store and can still be read by their commit.
         for (size_t i = 0; i < all.size(); ++i) {
           if (all[i]["id"] == p["changesetId"]) {
             all.erase(i);
             break;
           }
         }
         return JSONAnswer(200, {{"message", "Changeset deleted"}});
       }));
  s.On("PATCH", one + "/sync", locked([](Data& d, const LoggedRequest&, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         // A sync asks the provider directly, so a pushed branch is shown at once and without the
         // wait that plain reads have.
         if (!(*cs)["publishedToBranchName"].is_null()) (*cs)["publishedBranchExists"] = true;
         return JSONAnswer(200, ChangesetView(d, *cs));
       }));
  s.On("GET", one + "/versions", locked([](Data& d, const LoggedRequest&, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         json versions = json::array();
         std::vector<std::string> shas = (*cs)["_versions"].get<std::vector<std::string>>();
         // The base goes last, after the versions from newest to oldest, so the list reads as a
         // history.
         shas.push_back((*cs)["baseVersionSha"].get<std::string>());
         for (const std::string& sha : shas) {
           // A commit for which the store has no tree is left out of the list and is no error.
           if (json* v = d.FindVersion(p["projectId"], sha))
             versions.push_back(VersionView(*cs, sha, *v));
         }
         return JSONAnswer(200, {{"versions", versions}});
       }));
  s.On("POST", one + "/versions", locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         json body = BodyJSON(r);
         if (auto bad = Require(body, {"message", "fileOperations"})) return *bad;
         // Checked before the members of the operations, which are reached by index and need an
         // array.
         if (!body["fileOperations"].is_array()) {
           return JSONAnswer(422, {{"detail", json::array({{{"type", "list_type"},
                                                            {"loc", {"body", "fileOperations"}},
                                                            {"msg", "Input should be a valid list"},
                                                            {"input", body["fileOperations"]}}})}});
         }
         std::vector<json> locs;
         for (size_t i = 0; i < body["fileOperations"].size(); ++i) {
           // All operations are checked before anything is done, and a deletion needs its content
           // member too. An operation without a path gives the location "body", "fileOperations",
           // 0, "path".
           for (const char* m : {"path", "content", "operation"}) {
             if (!body["fileOperations"][i].contains(m)) {
               locs.push_back(json::array({"body", "fileOperations", i, m}));
             }
           }
         }
         if (!locs.empty()) return Missing(body, locs);
         std::string head = Head(*cs);
         std::string expected = Text(body, "expectedHeadSha");
         // Guards against overwriting a save made in between: a client that read head A and sends
         // it as expected gets 409 once the head is B. Without the member the save goes on top of
         // whatever is the head.
         if (!expected.empty() && expected != head) {
           return Refusal(409, "head-moved",
                          "The changeset has moved on since " + expected.substr(0, 8) +
                              "; nothing was written",
                          {{"head_sha", head}, {"expected_head_sha", expected}});
         }
         // A head the service holds no tree for has nothing to write over.
         const json* headVersion = d.FindVersion(p["projectId"], head);
         if (!headVersion) return NotFound("Version not found");
         // A copy, so that a refusal further down leaves the stored version as it was.
         json files = headVersion->at("files");
         json missing = json::array();
         // Compared with the head as it was before the save, so a path that an earlier operation
         // of the same request creates does not count as present. All missing paths are gathered
         // for one answer.
         for (const json& op : body["fileOperations"]) {
           std::string path = op["path"];
           std::string kind = op["operation"];
           if ((kind == "update" || kind == "delete") && !files.contains(path))
             missing.push_back(path);
         }
         if (!missing.empty()) {
           return Refusal(400, "path-missing",
                          "Some paths are not in the version this save is based on; nothing "
                          "was written",
                          {{"paths", missing}, {"head_sha", head}});
         }
         // Applied in the order given, so the last operation on a path decides its content.
         for (const json& op : body["fileOperations"]) {
           std::string path = op["path"];
           std::string kind = op["operation"];
           std::string content = op["content"];
           if (op.value("encoding", "utf-8") == "base64") {
             lib::base::Result<std::string> raw = lib::base::Base64Decode(content);
             // Leaving here in the middle of the loop is harmless, because the changes so far are
             // in the copy.
             if (!raw.ok()) return Detail(400, "Content of " + path + " is not valid base64");
             content = std::move(*raw);
           }
           // Every kind other than "delete" writes the content, so creating and updating differ
           // only in the check above.
           if (kind == "delete") {
             files.erase(path);
           } else {
             files[path] = content;
           }
         }
         std::string message = body["message"];
         // The head is part of the seed, so sending the same request twice makes two commits: the
         // second one builds on the first.
         std::string sha = CommitSha(head + message + r.body);
         std::string now = Now();
         // The version is stored before the changeset names it, so that its list does not point at
         // a commit without a tree. The files are moved and may not be used after this.
         AddVersion(d.docs()["versions"], sha, (*cs)["projectId"].get<std::string>().c_str(),
                    head.c_str(), message.c_str(), now.c_str(), std::move(files));
         (*cs)["_versions"].insert((*cs)["_versions"].begin(), sha);
         (*cs)["updatedAt"] = now;
         return JSONAnswer(200, VersionView(*cs, sha, d.docs()["versions"][sha]));
       }));
  s.On("POST", one + "/versions/download",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         json body = BodyJSON(r);
         if (auto bad = Require(body, {})) return *bad;
         // Any version of the project may be named here, not just one of the changeset;
         // FindVersion checks the project.
         std::string sha = VersionOrHead(body, *cs);
         json* v = d.FindVersion(p["projectId"], sha);
         if (!v) return NotFound("Version not found");
         // The body is binary although it is built as a text answer, so the content type has to be
         // replaced.
         Answer a = Answer::Text(200, Zip((*v)["files"]));
         a.contentType = "application/zip";
         a.WithHeader("Content-Disposition",
                      "attachment; filename=\"" + sha.substr(0, 8) + ".zip\"");
         return a;
       }));
  s.On("GET", one + "/{baseVersion}/diff/{headVersion}",
       locked([](Data& d, const LoggedRequest&, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         // Both commits need to belong to the project but not to the changeset, so versions of two
         // changesets can be compared.
         json* a = d.FindVersion(p["projectId"], p["baseVersion"]);
         json* b = d.FindVersion(p["projectId"], p["headVersion"]);
         if (!a || !b) return NotFound("Version not found");
         return JSONAnswer(200, Compare(*a, *b, p["baseVersion"], p["headVersion"]));
       }));
  // The commit stands where other routes have the changeset's ID; the last part of the path tells
  // them apart.
  s.On("GET", base + "/{versionSha}/files",
       locked([](Data& d, const LoggedRequest&, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         json* v = d.FindVersion(p["projectId"], p["versionSha"]);
         if (!v) return NotFound("Version not found");
         json files = json::array();
         // The keys of the JSON object, which come out sorted by path.
         for (auto it = (*v)["files"].begin(); it != (*v)["files"].end(); ++it)
           files.push_back(it.key());
         return JSONAnswer(200, {{"files", files}});
       }));
  s.On("GET", base + "/{versionSha}/content",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         std::string path = r.Param("file_path");
         // Checked before the version is looked up, so a request that lacks the parameter gets 422
         // even for an unknown commit.
         if (path.empty()) {
           return JSONAnswer(422, {{"detail", json::array({{{"type", "missing"},
                                                            {"loc", {"query", "file_path"}},
                                                            {"msg", "Field required"},
                                                            {"input", nullptr}}})}});
         }
         json* v = d.FindVersion(p["projectId"], p["versionSha"]);
         if (!v) return NotFound("Version not found");
         if (!(*v)["files"].contains(path)) return NotFound("File not found: " + path);
         return JSONAnswer(200, {{"fileContent", (*v)["files"][path]}});
       }));
}

void InstallPublishing(Router& s, const std::function<Route(Locked)>& locked) {
  const std::string one = "/api/code/projects/{projectId}/changesets/{changesetId}";
  s.On("POST", one + "/push-to-git-provider",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         json body = BodyJSON(r);
         if (auto bad = Require(body, {})) return *bad;
         std::string sha = VersionOrHead(body, *cs);
         if (!InChangeset(*cs, sha)) return NotFound("Version not found");
         // The base passes the test above, but it is already on the source branch, so there is
         // nothing to push.
         if (sha == (*cs)["baseVersionSha"]) {
           return Detail(400, "The changeset has no versions to publish");
         }
         std::string branch = Text(body, "branchName");
         // Without a name the branch is made from the changeset's name: "AVX2 bilinear kernel"
         // goes to "corvane/avx2-bilinear-kernel".
         if (branch.empty()) branch = "corvane/" + Slug((*cs)["name"]);
         // Has to be found out before publishedToBranchName is overwritten below.
         bool sameBranch = (*cs)["publishedToBranchName"] == branch;
         // The tracked branch has moved on (until the project is pulled):
         // a version that changes a file it changed too is pushed, but does
         // not merge cleanly, and a pull request is opened to resolve it.
         const json& remote = d.Remote(p["projectId"]);
         json conflicts = json::array();
         const json* baseV = d.FindVersion(p["projectId"], (*cs)["baseVersionSha"]);
         const json* headV = d.FindVersion(p["projectId"], sha);
         // No conflict is looked for when the project is level with its remote or when one of the
         // trees is not stored.
         if (remote.value("commitsBehind", 0) > 0 && baseV && headV) {
           // The whole change from the base counts, not just the last version. For fastjson, which
           // starts two commits behind, a changeset that touches src/tokenizer.c conflicts and one
           // that touches src/parser.c does not.
           const json diff = Compare(*baseV, *headV, "", "");
           const json moved = remote.value("changedFiles", json::array());
           for (const json& f : diff["diffs"]) {
             for (const json& m : moved) {
               if (f["path"] == m) conflicts.push_back(f["path"]);
             }
           }
         }

         (*cs)["publishedToBranchName"] = branch;
         (*cs)["publishedVersionSha"] = sha;
         (*cs)["lastKnownShaOnPublishedBranch"] = sha;
         // A branch that is pushed again is already visible and stays so. A new name starts the
         // wait over, with the count and the mark that the read of a changeset goes by.
         if (!sameBranch) {
           (*cs)["publishedBranchExists"] = false;
           (*cs)["_branchReads"] = 0;
           (*cs)["_branchMark"] = Pace::Mark();
         }
         // A changeset with a pull request keeps its status when more is pushed to it.
         if ((*cs)["status"] == "unpublished") (*cs)["status"] = "published";
         std::string project = (*cs)["projectId"];
         json* proj = d.FindProject(project);
         std::string repo = proj ? proj->value("gitUrl", "") : "";
         // Cuts the last four characters, which are ".git" in the seeded URLs, to get the address
         // of the repository's pages. The length test keeps the subtraction from wrapping for a
         // project without a URL.
         if (repo.size() > 4) repo.resize(repo.size() - 4);
         (*cs)["remoteBranchUrl"] = repo + "/tree/" + branch;
         (*cs)["updatedAt"] = Now();
         json resolution = nullptr;
         if (!conflicts.empty()) {
           // Numbers come from the counter that also makes the IDs, so moving it on keeps the next
           // pull request from getting the same one. A counter at 10 gives number 50, above the
           // seeded 42.
           resolution = repo + "/pulls/" + std::to_string(40 + d.docs()["next"].get<int>());
           d.docs()["next"] = d.docs()["next"].get<int>() + 1;
           (*cs)["conflictResolutionPrUrl"] = resolution;
         }
         // A conflict does not make the push fail: the status is still a success, and the answer
         // names the files and the pull request that resolves them.
         return JSONAnswer(
             200, {{"status", "success"},
                   {"branch", branch},
                   {"mergeConflict", !conflicts.empty()},
                   {"mergeConflictFiles", conflicts},
                   {"conflictResolutionPrUrl", resolution},
                   {"message",
                    "Pushed " + sha.substr(0, 8) + " to " + branch +
                        (conflicts.empty() ? "" : "; the base branch changed the same files")}});
       }));
  s.On("POST", one + "/create-git-provider-pr",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         json body = BodyJSON(r);
         if (auto bad = Require(body, {"title", "body", "head"})) return *bad;
         // A pull request needs a branch to merge from, so the push has to come first. It is
         // enough that the branch was pushed; it need not be visible yet.
         if ((*cs)["publishedToBranchName"].is_null()) {
           return Detail(400, "The changeset has not been published to a branch yet");
         }
         // One pull request per changeset; its address is given in the refusal so that the client
         // can go on with it.
         if (!(*cs)["prUrl"].is_null()) {
           return Detail(400,
                         "A pull request already exists: " + (*cs)["prUrl"].get<std::string>());
         }
         // Not null, since RouteChangeset has already found the project under the same lock.
         json* proj = d.FindProject(p["projectId"]);
         std::string repo = proj->value("gitUrl", "");
         if (repo.size() > 4) repo.resize(repo.size() - 4);
         std::string url = repo + "/pulls/" + std::to_string(40 + d.docs()["next"].get<int>());
         d.docs()["next"] = d.docs()["next"].get<int>() + 1;
         // Without a base in the request the pull request goes to the branch that the project
         // tracks.
         std::string baseBranch = Text(body, "base");
         (*cs)["prUrl"] = url;
         (*cs)["prStatus"] = "open";
         (*cs)["prBaseBranchName"] =
             baseBranch.empty() ? proj->value("gitBranch", "main") : baseBranch;
         (*cs)["status"] = "pull_request";
         (*cs)["updatedAt"] = Now();
         return JSONAnswer(200, {{"status", "created"}, {"pullRequestUrl", url}});
       }));
}

void InstallValidations(Router& s, const std::function<Route(Locked)>& locked, const Pace& pace) {
  const std::string base = "/api/code/projects/{projectId}/changesets";
  s.On("POST", base + "/{changesetId}/versions/{versionSha}/validate",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         json* cs = nullptr;
         if (auto missing = d.RouteChangeset(p, &cs)) return *missing;
         json body = BodyJSON(r);
         if (auto bad = Require(body, {})) return *bad;
         std::string sha = p["versionSha"];
         // The base is allowed here, in contrast to a push, so that a baseline can be measured.
         if (!InChangeset(*cs, sha)) return NotFound("Version not found");
         std::string scriptID = Text(body, "scriptId");
         const json* script = nullptr;
         for (const json& sc : d.docs()["scripts"]) {
           if (sc["projectId"] != p["projectId"]) continue;
           // An empty script ID picks the project's default script, any other the script with that
           // ID among the project's own.
           if (scriptID.empty() ? sc["isDefault"].get<bool>() : sc["id"] == scriptID) script = &sc;
         }
         if (!script) {
           return scriptID.empty() ? Detail(400, "The project has no default validation script")
                                   : NotFound("Validation script not found");
         }
         // Two numbers are drawn one after the other, so the first validation of a fresh store
         // ends in 010 and its process in 011.
         std::string id = d.NewID("d4a8c2e6-1f3b-4d5a-8e7c-9b0a1c2d3", 3);
         std::string process = d.NewID("5e8b1d3f-2a4c-4b6e-9d0f-7a1c3e5b9", 3);
         // The request's body goes in as the options, from which the repetitions, the mode and the
         // worker are read.
         json v = NewValidation(id, process, p["projectId"], p["changesetId"], sha, *script, body,
                                Now());
         // Stored as pending and answered as pending; nothing runs, and the reads that follow move
         // it on.
         d.docs()["validations"].push_back(v);
         return JSONAnswer(200, Public(v));
       }));
  s.On("GET", base + "/validations/{validationId}",
       locked([pace](Data& d, const LoggedRequest&, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         json* v = FindByID(d.docs()["validations"], p["validationId"]);
         if (!v || (*v)["_project"] != p["projectId"]) return NotFound("Validation not found");
         // Moved on before it is shown, so a client that polls a script of three commands sees
         // "running" at its first read and "success" at its second.
         AdvanceValidation(*v, pace);
         return JSONAnswer(200, Public(*v));
       }));
  // The pooled statistics of the readings a finished validation recorded,
  // one per metric and validation.
  s.On("POST", "/api/code/projects/{projectId}/metric/values/stats",
       locked([](Data& d, const LoggedRequest& r, const Params& p) {
         if (!d.FindProject(p["projectId"])) return NotFound("Project not found");
         json filter = BodyJSON(r);
         if (auto bad = Require(filter, {})) return *bad;
         json all = json::array();
         for (const json& id : filter.value("validationIds", json::array())) {
           const json* v = FindByID(d.docs()["validations"], id.get<std::string>());
           // Unknown IDs, validations of other projects and unfinished ones are passed over, so
           // the answer may cover fewer validations than were asked for.
           if (!v || (*v)["_project"] != p["projectId"] || (*v)["status"] != "success") continue;
           const std::vector<ValidationReading> readings =
               ReadingsOf(d, p["projectId"], Text(*v, "scriptId"));
           const json* cs = d.FindChangeset(p["projectId"], Text(*v, "changesetId"));
           // The changeset may have been deleted since. The base is then an empty text, which
           // matches no commit, and the readings are those of a changed version.
           for (const auto& [m, value] :
                ReadingValues(readings, *v, cs ? Text(*cs, "baseVersionSha") : "")) {
             // The spread is derived from the value: for 100 the deviation is 1.2, the error 0.4,
             // and the range runs from 98.1 to 102.2.
             all.push_back({{"metricId", m->metricID},
                            {"aggregator", m->aggregator},
                            {"value", value},
                            {"mean", value},
                            {"std", value * 0.012},
                            {"ste", value * 0.004},
                            {"min", value * 0.981},
                            {"max", value * 1.022},
                            // The two observations the discovery area records
                            // for each validation, one value each.
                            {"count", 2},
                            {"observationCount", 2},
                            {"runnerNames", json::array({"default"})},
                            {"scriptIds", json::array({(*v)["scriptId"]})}});
           }
         }
         return JSONAnswer(200, Page(all, r));
       }));
}

}  // namespace

// Fills one store and ties everything to it: the routes, the sources of the processes routes and
// the functions through which other areas reach projects, scripts and validations. Each of them
// holds a share of the store, so it lives on after this call. The settings of `world` used by the
// routes are copied here, so later changes to them have no effect.
void InstallStrellProjects(Router& strell, ProcessSources& processes,
                           std::shared_ptr<World> world) {
  auto store = std::make_shared<Store>();
  store->docs = SeedDocs();
  // Plain projects for long lists, each on a commit of two files.
  for (int n = 1; n <= world->extraProjects; ++n) {
    char id[48], name[32];
    // Eight digits with leading zeros keep the IDs at one length: number 7 ends in "030200000007".
    std::snprintf(id, sizeof id, "6650a1b2-c3d4-4e5f-8102-0302%08d", n);
    std::snprintf(name, sizeof name, "sample-%03d", n);
    // The names differ by their number, and so do the seeds of the commits. The store needs no
    // lock yet, as nothing else can reach it.
    std::string sha = CommitSha(name);
    store->docs["projects"].push_back(
        Project(id, name, "A sample project", name, sha.c_str(), nullptr, "2024-09-01T08:00:00Z"));
    AddVersion(store->docs["versions"], sha, id, nullptr, "Initial commit", "2024-09-01T08:00:00Z",
               {{"README.md", std::string("# ") + name + "\n"}, {"Makefile", "all:\n\ttrue\n"}});
  }
  // The validations' runs, for the processes routes of the platform area.
  // A poll of the process moves the validation on as a read of it does.
  const Pace pace = world->pace;
  // Makes a lookup by process ID for one way of showing a validation. An ID that belongs to no
  // validation gives nullopt and not an error.
  auto ofValidation = [store, pace](json (*show)(const json&)) {
    return [store, show, pace](const std::string& id) -> std::optional<json> {
      std::lock_guard<std::mutex> hold(store->mu);
      json* v = ValidationOfProcess(store->docs, id);
      if (!v) return std::nullopt;
      // Reading the state counts as a read and moves the validation on; reading the log does not,
      // so fetching both in one round advances it once.
      if (show == ValidationProcess) AdvanceValidation(*v, pace);
      return show(*v);
    };
  };
  processes.push_back({ofValidation(ValidationProcess), ofValidation(ValidationProcessLogs)});
  world->startValidation = [store](const std::string& project, const std::string& changeset,
                                   const std::string& sha, const std::string& id,
                                   const std::string& process, bool finished) {
    std::lock_guard<std::mutex> hold(store->mu);
    // Uses the default pace and branchReads, which matter only to the routes.
    Data d{store};
    for (const json& sc : d.docs()["scripts"]) {
      // Runs the project's default script. A project that has none gets no validation, and the
      // caller learns it from the false at the end.
      if (sc["projectId"] != project || !sc["isDefault"].get<bool>()) continue;
      json v = NewValidation(id, process, project, changeset, sha, sc, json::object(), Now());
      // Null in place of an empty text, as for a validation that no process stands for.
      if (process.empty()) v["processId"] = nullptr;
      if (finished) {
        // One read alone would stop after the first command, so a validation that is to be
        // finished gets a pace of its own, with steps of no length.
        Pace done{true, std::chrono::milliseconds(0)};
        AdvanceValidation(v, done);
      }
      d.docs()["validations"].push_back(v);
      return true;
    }
    return false;
  };
  world->projectCommit = [store](const std::string& project) {
    // The text is copied out under the lock, so the caller keeps nothing that points into the
    // store. An unknown project gives an empty text.
    std::lock_guard<std::mutex> hold(store->mu);
    Data d{store};
    const json* p = d.FindProject(project);
    return p ? p->value("gitHash", "") : std::string();
  };
  world->projectName = [store](const std::string& project) {
    std::lock_guard<std::mutex> hold(store->mu);
    Data d{store};
    const json* p = d.FindProject(project);
    return p ? p->value("name", "") : std::string();
  };
  world->scriptOf = [store](const std::string& project, const std::string& script) {
    std::lock_guard<std::mutex> hold(store->mu);
    for (const json& sc : store->docs["scripts"]) {
      if (sc["projectId"] != project) continue;
      // An empty script ID asks for the default, as in the validate route. The script is returned
      // as a copy, and null stands for none found.
      if (script.empty() ? sc.value("isDefault", false) : sc["id"] == script) return sc;
    }
    return json();
  };
  world->allScripts = [store] {
    std::lock_guard<std::mutex> hold(store->mu);
    return store->docs["scripts"];
  };
  world->passedValidations = [store](const std::string& project) {
    std::lock_guard<std::mutex> hold(store->mu);
    Data d{store};
    json out = json::array();
    for (const json& v : d.docs()["validations"]) {
      // Only validations that have reached success count; one that nobody has read since its start
      // is still pending and missing here. The loop reads and does not move any of them on.
      if (v["_project"] != project || v["status"] != "success") continue;
      const std::vector<ValidationReading> readings = ReadingsOf(d, project, Text(v, "scriptId"));
      json taken = json::array();
      const json* cs = d.FindChangeset(project, Text(v, "changesetId"));
      // The same values as the statistics route gives for the validation, because both go through
      // ReadingsOf and ReadingValues.
      for (const auto& [m, value] :
           ReadingValues(readings, v, cs ? Text(*cs, "baseVersionSha") : "")) {
        taken.push_back({{"metricId", m->metricID}, {"value", value}});
      }
      out.push_back({{"id", v["id"]},
                     {"changesetId", v["changesetId"]},
                     {"versionSha", v["versionSha"]},
                     {"scriptId", v["scriptId"]},
                     {"createdAt", v["createdAt"]},
                     {"readings", taken}});
    }
    return out;
  };
  world->addVersion = [store](const std::string& project, const std::string& changeset,
                              const std::string& message) {
    std::lock_guard<std::mutex> hold(store->mu);
    Data d{store};
    json* cs = d.FindChangeset(project, changeset);
    if (!cs) return std::string();
    const json& versions = (*cs)["_versions"];
    // Builds on the newest version, so calls for the same changeset form a chain.
    std::string parent =
        versions.empty() ? Text(*cs, "baseVersionSha") : versions[0].get<std::string>();
    Files files;
    if (const json* v = d.FindVersion(project, parent)) files = (*v)["files"].get<Files>();
    // The agent's step: a line in the first source file (or the first file).
    std::string path;
    for (const auto& [name, content] : files) {
      // The first file is taken to begin with and gives way to the first one under src/. In the
      // base fastjson tree, sorted by path, Makefile is replaced by src/number.c, and nothing
      // after that replaces it.
      if (path.empty() || (name.rfind("src/", 0) == 0 && path.rfind("src/", 0) != 0)) path = name;
    }
    // A parent without files still gets a version with something in it.
    if (path.empty()) path = "NOTES.md";
    files[path] += "/* " + message + " */\n";
    // The parent is part of the seed, so the same message given twice makes two different commits.
    std::string sha = CommitSha(changeset + parent + message);
    std::string now = Now();
    AddVersion(d.docs()["versions"], sha, project.c_str(), parent.c_str(), message.c_str(),
               now.c_str(), files);
    (*cs)["_versions"].insert((*cs)["_versions"].begin(), sha);
    (*cs)["updatedAt"] = now;
    return sha;
  };
  world->comparisonRefusal = [store](const std::string& project, const std::string& changeset,
                                     const std::string& baseline, const std::string& script) {
    std::lock_guard<std::mutex> hold(store->mu);
    Data d{store};
    if (!script.empty()) {
      // An empty script means the default and is not checked. The returned text is a code for the
      // refusal, and an empty text says that there is none.
      const json* sc = FindByID(d.docs()["scripts"], script);
      if (!sc || (*sc)["projectId"] != project) return std::string("script-not-found");
    }
    const json* cs = d.FindChangeset(project, changeset);
    // A changeset unknown to the project is not refused here, and an empty baseline needs no
    // check.
    if (cs && !baseline.empty() && !InChangeset(*cs, baseline)) {
      return std::string("baseline-not-in-history");
    }
    return std::string();
  };
  world->createChangeset = [store](const std::string& project, const std::string& name,
                                   const std::map<std::string, std::string>& changes) {
    std::lock_guard<std::mutex> hold(store->mu);
    Data d{store};
    json* proj = d.FindProject(project);
    // An unknown project gives an empty base; the changeset is made all the same, with the source
    // branch left at "main".
    std::string base = proj ? proj->value("gitHash", "") : "";
    std::string now = Now();
    json cs =
        Changeset("", project.c_str(), "", nullptr, base.c_str(), {}, now.c_str(), now.c_str());
    cs["id"] = d.NewID("3b1f6c2e-8d4a-4f70-9e15-a2c7d0b4e", 3);
    cs["name"] = name;
    cs["type"] = "revuz";
    if (proj) cs["sourceBranch"] = proj->value("gitBranch", "main");
    // The agent's version sits on the files of the commit it started from;
    // without changes the changeset is its starting commit alone.
    std::string sha = base;
    if (!changes.empty()) {
      // The changes go over the base's files path by path, so files they do not name stay as they
      // were. They can replace or add a file but not remove one.
      Files files;
      if (const json* v = d.FindVersion(project, base)) files = (*v)["files"].get<Files>();
      for (const auto& [path, content] : changes) files[path] = content;
      // The changeset's ID is new each time, so two changesets of the same name get different
      // commits.
      sha = CommitSha(cs["id"].get<std::string>() + name);
      AddVersion(d.docs()["versions"], sha, project.c_str(), base.c_str(), name.c_str(),
                 now.c_str(), files);
      cs["_versions"] = json::array({sha});
    }
    d.docs()["changesets"].insert(d.docs()["changesets"].begin(), cs);
    // The commit returned is the new version, or the base when there were no changes.
    return std::make_pair(cs["id"].get<std::string>(), sha);
  };
  // Every route reads and changes the store under its lock.
  const int branchReads = world->branchReads;
  // Wraps a handler so that it runs under the store's lock with a fresh Data. The lock is not
  // recursive, so a handler that called one of the world's functions above would wait for itself.
  auto locked = [store, pace, branchReads](Locked route) -> Route {
    return [store, pace, branchReads, route = std::move(route)](const LoggedRequest& r,
                                                                const Params& p) {
      std::lock_guard<std::mutex> hold(store->mu);
      Data d{store, pace, branchReads};
      // Catches the type errors of the JSON library, so handlers may read members without testing
      // their kind first. What a handler changed before the throw stays changed, so a handler
      // should read what it needs from the body before it writes.
      try {
        return route(d, r, p);
      } catch (const json::exception& e) {
        // A body member of the wrong kind, as the service's validation
        // reports it.
        return JSONAnswer(422, {{"detail", json::array({{{"type", "value_error"},
                                                         {"loc", {"body"}},
                                                         {"msg", e.what()},
                                                         {"input", BodyJSON(r)}}})}});
      }
    };
  };
  InstallProjects(strell, locked);
  InstallKeys(strell, locked);
  InstallScripts(strell, locked);
  InstallChangesets(strell, locked);
  InstallPublishing(strell, locked);
  // The validations also get the pace directly, as their read route hands it to AdvanceValidation.
  InstallValidations(strell, locked, pace);
}

}  // namespace fake::data
