// Content-type sniffing of a body's first bytes.

#include "lib/net/sniff.h"

#include <cstdint>

namespace lib::net {

namespace {

// Names the type of a body by trying groups of byte signatures in a fixed order and returning at
// the first match: markup, documents, byte order marks, images, media, fonts and archives. When
// none fits, one control byte that text does not use makes the body binary, and otherwise it is
// plain text. The matchers check lengths before they compare, so a short body just fails to match.
// The patterns with NUL bytes rely on the sv suffix, since a view made from a plain literal ends
// at the first NUL.
constexpr size_t kSniffLen = 512;

// The vertical tab 0x0B is not in this set; IsBinary counts it as binary instead.
bool IsWS(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

bool IsTT(unsigned char c) {
  return c == ' ' || c == '>';
}

std::string_view SkipWS(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && IsWS(static_cast<unsigned char>(d[i]))) ++i;
  // For a body of white space alone i equals the size, and substr then gives an empty view.
  return d.substr(i);
}

// "<TAG" in any letter case after white space, followed by a space or '>'.
bool HTMLSig(std::string_view data, std::string_view sig) {
  data = SkipWS(data);
  // The extra byte is the one that must follow the tag: "<B" alone is too short to match.
  if (data.size() < sig.size() + 1) return false;
  for (size_t k = 0; k < sig.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(data[k]);
    unsigned char s = static_cast<unsigned char>(sig[k]);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the signature has
    // a capital letter, because '<' (0x3C) would become 0x1C and never match.
    if (s >= 'A' && s <= 'Z') c &= 0xDF;
    if (c != s) return false;
  }
  // This byte keeps a short tag from matching a longer one: "<BODY>" fails for "<B", as 'O'
  // follows it.
  return IsTT(static_cast<unsigned char>(data[sig.size()]));
}

// The mask is applied to the data only, so a pattern byte must have no bits outside its mask or it
// can never match. A zero in both mask and pattern accepts any byte, but that byte must still be
// present.
bool MaskedSig(std::string_view data, std::string_view mask, std::string_view pat, bool skipWS) {
  if (skipWS) data = SkipWS(data);
  if (pat.size() != mask.size() || data.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i])) {
      return false;
    }
  }
  return true;
}

bool ExactSig(std::string_view data, std::string_view sig) {
  // Data shorter than the signature gives a shorter view, which compares unequal.
  return data.substr(0, sig.size()) == sig;
}

bool MP4Sig(std::string_view data) {
  // Twelve bytes hold the box size, "ftyp" and the first brand.
  if (data.size() < 12) return false;
  // The size is big-endian: 00 00 00 18 gives 24. Going through unsigned char keeps bytes from
  // 0x80 up from being sign-extended into the higher bits.
  uint32_t boxSize = static_cast<uint32_t>(static_cast<unsigned char>(data[0])) << 24 |
                     static_cast<uint32_t>(static_cast<unsigned char>(data[1])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(data[2])) << 8 |
                     static_cast<uint32_t>(static_cast<unsigned char>(data[3]));
  // The data is already cut to 512 bytes, so a larger box is not recognised. The two tests
  // together keep each four-byte step below inside the data.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // A size of 24 looks at the brands at 8, 16 and 20; a size of 8 or less looks at none.
  for (size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the minor version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool IsBinary(unsigned char b) {
  // Tab, line feed, form feed, carriage return and escape (0x1B) are left out as text. So are the
  // bytes from 0x80 up, which lets UTF-8 pass.
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

using namespace std::string_view_literals;

struct Exact {
  std::string_view sig;
  const char* type;
};

struct Masked {
  std::string_view mask;
  std::string_view pat;
  bool skipWS;
  const char* type;
};

}  // namespace

std::string DetectContentType(std::string_view data) {
  // Cutting first makes the limit hold for the skipping of white space too.
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);

  static const std::string_view htmlSigs[] = {"<!DOCTYPE HTML",
                                              "<HTML",
                                              "<HEAD",
                                              "<SCRIPT",
                                              "<IFRAME",
                                              "<H1",
                                              "<DIV",
                                              "<FONT",
                                              "<TABLE",
                                              "<A",
                                              "<STYLE",
                                              "<TITLE",
                                              "<B",
                                              "<BODY",
                                              "<BR",
                                              "<P",
                                              "<!--"};
  for (std::string_view s : htmlSigs) {
    if (HTMLSig(data, s)) return "text/html; charset=utf-8";
  }
  if (MaskedSig(data, "\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, true)) return "text/xml; charset=utf-8";

  static const Exact leading[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
  };
  for (const Exact& e : leading) {
    if (ExactSig(data, e.sig)) return e.type;
  }

  // These must come before the binary check at the end, since UTF-16 text often holds NUL bytes.
  // The zero mask bytes ask for four bytes in all: a body of just EF BB BF fails here but still
  // ends as UTF-8 text by the last line.
  static const Masked masked1[] = {
      // Byte order marks.
      {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
      {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false, "text/plain; charset=utf-16le"},
      {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"},
  };
  for (const Masked& m : masked1) {
    if (MaskedSig(data, m.mask, m.pat, m.skipWS)) return m.type;
  }

  static const Exact images[] = {
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
  };
  for (const Exact& e : images) {
    if (ExactSig(data, e.sig)) return e.type;
  }
  // Bytes 4 to 7 are masked out. WebP, AVI and WAVE share the "RIFF" start and differ only from
  // byte 8 on.
  if (MaskedSig(data, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
                "RIFF\x00\x00\x00\x00WEBPVP"sv, false)) {
    return "image/webp";
  }
  if (ExactSig(data, "\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (ExactSig(data, "\xFF\xD8\xFF"sv)) return "image/jpeg";

  // The literals are split before "AIFF" and "AVI " because 'A' is a hexadecimal digit and would
  // be read as part of the \x00 before it.
  static const Masked media[] = {
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
       "FORM\x00\x00\x00\x00"
       "AIFF"sv,
       false, "audio/aiff"},
      {"\xFF\xFF\xFF"sv, "ID3"sv, false, "audio/mpeg"},
      {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false, "application/ogg"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false, "audio/midi"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
       "RIFF\x00\x00\x00\x00"
       "AVI "sv,
       false, "video/avi"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
       "RIFF\x00\x00\x00\x00"
       "WAVE"sv,
       false, "audio/wave"},
  };
  for (const Masked& m : media) {
    if (MaskedSig(data, m.mask, m.pat, m.skipWS)) return m.type;
  }
  if (MP4Sig(data)) return "video/mp4";
  if (ExactSig(data, "\x1A\x45\xDF\xA3"sv)) return "video/webm";

  // Fonts.
  {
    // Any 34 bytes, then "LP" at 34 and 35, so the body needs at least 36 bytes.
    std::string mask(34, '\x00');
    mask += "\xFF\xFF";
    std::string pat(34, '\x00');
    pat += "LP";
    if (MaskedSig(data, mask, pat, false)) return "application/vnd.ms-fontobject";
  }
  static const Exact fontsAndArchives[] = {
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
  };
  for (const Exact& e : fontsAndArchives) {
    if (ExactSig(data, e.sig)) return e.type;
  }

  // This runs last because many of the formats above contain such bytes. An empty body has none
  // and counts as text.
  for (unsigned char c : data) {
    if (IsBinary(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace lib::net
