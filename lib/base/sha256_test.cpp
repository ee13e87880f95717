// Tests of SHA-256 and base64 against known digests and encodings.

#include "lib/base/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lib::base {
namespace {

// Checks digests against fixed answers, then compares implementations with each other: the
// portable routine vouches for the accelerated one, and the one-shot digest for the piecewise
// hasher. The base64 half pairs raw and encoded text in both directions and pins the byte offsets
// in decoding errors. Each test builds its own data, so they share no state and can run in any
// order.
TEST(Sha256Test, KnownDigests) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
      // Lengths around the padding's block boundaries.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(Sha256Hex(input), want) << input.size();
    auto portable = Sha256Portable(input);
    EXPECT_EQ(HexEncode(std::string_view(reinterpret_cast<const char*>(portable.data()), 32)), want)
        << input.size();
  }
}

// Bytes written a piece at a time give the digest of the whole, however cut.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  // The i / 13 term keeps the pattern from repeating every 256 bytes, so a block hashed twice or
  // out of order is not hidden by an identical one.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7 + i / 13));
  for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{999}}) {
    // 55 bytes plus the 0x80 marker and the 8-byte length fill one 64-byte block exactly; 56 push
    // the padding into a second. Length 0 reaches HexSum with no Write at all.
    for (size_t len : {size_t{0}, size_t{55}, size_t{56}, size_t{64}, size_t{1000}}) {
      Sha256Hasher h;
      for (size_t at = 0; at < len; at += piece)
        h.Write(std::string_view(data).substr(at, std::min(piece, len - at)));
      EXPECT_EQ(h.HexSum(), Sha256Hex(std::string_view(data).substr(0, len)))
          << piece << " " << len;
    }
  }
}

// Where the processor has SHA instructions Sha256 uses them: every length
// and every byte value must give the portable digest.
TEST(Sha256Test, AcceleratedAgreesWithPortable) {
  std::string data;
  // A xorshift generator: the seed must not be zero, or every later value would be zero too.
  uint32_t x = 2463534242u;
  for (int i = 0; i < 4096 + 130; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data.push_back(static_cast<char>(x));
  }
  // Steps of 61 are coprime to 64 and so vary the tail length; 200 + 66 * 61 = 4226 also covers
  // the whole buffer.
  for (size_t n = 0; n <= data.size(); n += n < 200 ? 1 : 61) {
    std::string_view part(data.data(), n);
    ASSERT_EQ(Sha256(part), Sha256Portable(part)) << n;
  }
}

TEST(Base64Test, RoundTrips) {
  // The last row needs an explicit length because it starts with a NUL; its encoding contains both
  // + and /.
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(Base64Encode(raw), text);
    auto back = Base64Decode(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().Text();
    EXPECT_EQ(*back, raw);
  }
  EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy\n").value(), "foobar");
  EXPECT_EQ(Base64Decode("Zm8\n=").value(), "fo");
}

TEST(Base64Test, ErrorsAsGoReportsThem) {
  // The offset points at the offending character where there is one, such as 8 for the space.
  // Unpadded "Zg" reports 0, the start of its unfinished group, while "Zg=" reports 3, the end of
  // the input.
  const std::pair<const char*, const char*> cases[] = {
      {"Zg", "illegal base64 data at input byte 0"},
      {"Zm9", "illegal base64 data at input byte 0"},
      {"Zg=", "illegal base64 data at input byte 3"},
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm9v!", "illegal base64 data at input byte 4"},
      {"Zm-v", "illegal base64 data at input byte 2"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},
      {"Zm8=x", "illegal base64 data at input byte 4"},
      {"Zg=x", "illegal base64 data at input byte 2"},
      {"Zm9vYmFy Zg==", "illegal base64 data at input byte 8"},
  };
  for (const auto& [in, want] : cases) {
    auto r = Base64Decode(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().Text(), want) << in;
  }
}

}  // namespace
}  // namespace lib::base
