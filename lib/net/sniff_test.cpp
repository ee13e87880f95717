// Tests of content-type sniffing.

#include "lib/net/sniff.h"

#include <gtest/gtest.h>

namespace lib::net {
namespace {

// Feeds one table of bodies to DetectContentType and compares the type it returns with the
// expected one. The entries go from the empty body through markup, byte order marks, images,
// media, fonts and archives to two bodies that reach past the 512-byte limit. They share no state,
// so their order does not matter.
TEST(SniffTest, DetectContentTypeAsWHATWG) {
  // In the mp4 entry the box size 0x18 is 24, which fits the 32 bytes and divides by four, and the
  // brand "mp42" at byte 8 matches at once. In "<htmlx>" the 'x' is neither a space nor '>', so no
  // tag matches and the body ends as plain text.
  struct Case {
    const char* name;
    // Where NUL bytes matter the entry gives a length. A bare literal is cut at its first NUL:
    // "OTTO\x00" arrives as four bytes, still enough for its signature.
    std::string data;
    // For the last two entries, the byte 0x01 sits at index 512, one past the last byte looked at,
    // and 512 spaces leave nothing after white space is skipped, so the tag is not seen.
    const char* want;
  } cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"binary", "\x01\x02\x03", "application/octet-stream"},
      {"html #1", "<HtMl><bOdY>blah blah blah</body></html>", "text/html; charset=utf-8"},
      {"html #2", "<HTML></HTML>", "text/html; charset=utf-8"},
      {"html with white space", "   <!DOCTYPE HTML>...", "text/html; charset=utf-8"},
      {"html after CRLF", "\r\n<html>...", "text/html; charset=utf-8"},
      {"not a tag end", "<htmlx>", "text/plain; charset=utf-8"},
      {"comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"plain text", "This is not HTML. It has \xe2\x98\x83 though.", "text/plain; charset=utf-8"},
      {"xml", "\n<?xml!", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", std::string("\xFE\xFF\x00h", 4), "text/plain; charset=utf-16be"},
      {"utf-16le bom", std::string("\xFF\xFEh\x00", 4), "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"icon", std::string("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"cursor", std::string("\x00\x00\x02\x00", 4), "image/x-icon"},
      {"bmp", "BMxxxx", "image/bmp"},
      {"gif87a", "GIF87a", "image/gif"},
      {"gif89a", "GIF89a...", "image/gif"},
      {"webp", std::string("RIFF\x00\x00\x00\x00WEBPVP", 14), "image/webp"},
      {"png", "\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"jpeg", "\xFF\xD8\xFF", "image/jpeg"},
      {"aiff",
       std::string("FORM\x00\x00\x00\x00"
                   "AIFF\x00\x00\x00\x00\x00\x00",
                   18),
       "audio/aiff"},
      {"midi", std::string("MThd\x00\x00\x00\x06\x03\x00", 10), "audio/midi"},
      {"mp3", std::string("ID3\x03\x00\x00\x00\x00\x0f", 9), "audio/mpeg"},
      {"wav", std::string("RIFFb\xb8\x00\x00WAVEfmt \x12\x00\x00\x00\x06", 21), "audio/wave"},
      {"ogg", std::string("OggS\x00\x02\x00\x00", 8), "application/ogg"},
      {"mp4",
       std::string("\x00\x00\x00\x18"
                   "ftypmp42\x00\x00\x00\x00mp42isom<\x06t\xbfmdat",
                   32),
       "video/mp4"},
      {"avi",
       std::string("RIFF,O\n\x00"
                   "AVI LIST",
                   16),
       "video/avi"},
      {"webm", std::string("\x1a\x45\xdf\xa3\x01\x00\x00\x00", 8), "video/webm"},
      {"ttf", std::string("\x00\x01\x00\x00\x00\x17\x01\x00", 8), "font/ttf"},
      {"otf", "OTTO\x00", "font/otf"},
      {"woff", "wOFF\x00\x01", "font/woff"},
      {"woff2", "wOF2\x00\x01", "font/woff2"},
      {"eot", std::string(34, '\0') + "LP", "application/vnd.ms-fontobject"},
      {"gzip", "\x1f\x8b\x08\x00", "application/x-gzip"},
      {"zip", "PK\x03\x04", "application/zip"},
      {"rar", std::string("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
      {"wasm",
       std::string("\x00"
                   "asm\x01\x00",
                   6),
       "application/wasm"},
      {"json", "{\"a\": [1, 2]}", "text/plain; charset=utf-8"},
      // Only the first 512 bytes count.
      {"binary after 512", std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},
      {"tag after 512 spaces", std::string(512, ' ') + "<html>", "text/plain; charset=utf-8"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the name tells which entry
  // failed.
  for (const Case& c : cases) EXPECT_EQ(DetectContentType(c.data), c.want) << c.name;
}

}  // namespace
}  // namespace lib::net
