#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/base64.hpp"

namespace vexa {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A bit-at-a-time encoder, independent of the codec under test.
std::string reference_encode(std::string_view bytes) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = acc << 8 | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Every case runs twice: with the machine's vector code and with the portable code alone.
class Base64 : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { base64::use_vector_code(GetParam()); }
  void TearDown() override { base64::use_vector_code(true); }
};
INSTANTIATE_TEST_SUITE_P(Paths, Base64, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "vector" : "portable"; });

TEST_P(Base64, KnownVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xff\xfe", "///+"},
  };
  for (auto [plain, text] : cases) {
    EXPECT_EQ(base64::encode(plain), text);
    EXPECT_EQ(base64::decode(text).value(), plain) << text;
  }
}

// Lengths cover every remainder mod 3 and cross the vector paths' block sizes on both sides.
TEST_P(Base64, EveryLengthRoundTrips) {
  for (std::size_t n = 0; n < 700; ++n) {
    const std::string bytes = random_bytes(n, static_cast<std::uint32_t>(n));
    const std::string text = base64::encode(bytes);
    ASSERT_EQ(text, reference_encode(bytes)) << n;
    ASSERT_EQ(base64::check(text).value(), n);
    ASSERT_EQ(base64::decode(text).value(), bytes) << n;
  }
  const std::string big = random_bytes((1 << 20) + 7, 99);
  const std::string text = base64::encode(big);
  EXPECT_EQ(text, reference_encode(big));
  EXPECT_EQ(base64::decode(text).value(), big);
}

TEST_P(Base64, AppendsAndDecodesInPieces) {
  const std::string bytes = random_bytes(3 * 1000 + 2, 7);
  std::string text = "\"";
  for (std::size_t at = 0; at < bytes.size(); at += 300) base64::encode_append(std::string_view(bytes).substr(at, 300), text);
  EXPECT_EQ(text, "\"" + reference_encode(bytes));

  const std::string_view whole = std::string_view(text).substr(1);
  std::string out(bytes.size(), '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < whole.size(); at += 400) {
    written += base64::decode_into(whole.substr(at, 400), out.data() + written).value();
  }
  EXPECT_EQ(written, bytes.size());
  EXPECT_EQ(out, bytes);
}

TEST_P(Base64, RefusesAnythingButTheExactForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg", "invalid length 2 (not a multiple of 4)"},
      {"Zm9vYg=", "invalid length 7 (not a multiple of 4)"},
      {"Zm9vYg", "invalid length 6 (not a multiple of 4)"},
      {"Zm9\nYmFy", "invalid character 0x0A at offset 3"},
      {"Zm9vYmFy\r\n", "invalid length 10 (not a multiple of 4)"},
      {"Zm9v YmF", "invalid character 0x20 at offset 4"},
      {"Zm9-YmFy", "invalid character 0x2D at offset 3"},
      {"Zm9_YmFy", "invalid character 0x5F at offset 3"},
      {"Zh==", "non-zero trailing bits at offset 1"},
      {"Zm9=", "non-zero trailing bits at offset 2"},
      {"Zg=a", "misplaced padding at offset 2"},
      {"Z===", "misplaced padding at offset 1"},
      {"====", "misplaced padding at offset 0"},
      {"Zg==Zm9v", "misplaced padding at offset 2"},
      {"Zm9vYg==Zm9v", "misplaced padding at offset 6"},
      {"Zm\x80v", "invalid character 0x80 at offset 2"},
  };
  for (auto [text, why] : cases) {
    EXPECT_EQ(base64::check(text).error(), why) << text;
    EXPECT_EQ(base64::decode(text).error(), why) << text;
  }
}

// Every byte value at positions inside the vector blocks, at their edges and in the tail.
TEST_P(Base64, EveryForeignByteIsFoundWherever) {
  const std::string good = base64::encode(random_bytes(3 * 200, 5));  // 800 symbols
  for (std::size_t pos : {0ul, 1ul, 31ul, 32ul, 127ul, 128ul, 400ul, 700ul, 755ul, 756ul, 790ul, 795ul}) {
    for (int b = 0; b < 256; ++b) {
      std::string text = good;
      text[pos] = static_cast<char>(b);
      const bool in_alphabet = kAlphabet.find(static_cast<char>(b)) != std::string_view::npos;
      auto checked = base64::check(text);
      auto decoded = base64::decode(text);
      ASSERT_EQ(checked.has_value(), in_alphabet) << pos << " " << b;
      ASSERT_EQ(decoded.has_value(), in_alphabet) << pos << " " << b;
      if (!in_alphabet) {
        ASSERT_NE(checked.error().find("at offset " + std::to_string(pos)), std::string::npos) << checked.error();
        ASSERT_EQ(checked.error(), decoded.error());
      }
    }
  }
}

TEST_P(Base64, TrailingBitsAreCheckedForEverySymbol) {
  for (char c : kAlphabet) {
    const auto v = kAlphabet.find(c);
    EXPECT_EQ(base64::check(std::string("Zm") + c + "=").has_value(), (v & 3) == 0) << c;
    EXPECT_EQ(base64::check(std::string("Z") + c + "==").has_value(), (v & 15) == 0) << c;
  }
}

}  // namespace
}  // namespace vexa
