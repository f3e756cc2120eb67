#include "common/base64.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VEXA_BASE64_AVX2 1
#endif

namespace vexa::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kBad = 0x01000000;

// Two symbols per 12 bits of input: one lookup per half of a 3-byte group.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (unsigned i = 0; i < 4096; ++i) t[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return t;
}();

// One table per position in a quad, the symbol's value already shifted into place; any
// invalid symbol sets bit 24, so one test covers a whole quad.
struct DecodeTables {
  std::array<std::uint32_t, 256> d[4];
};
constexpr DecodeTables kDecode = [] {
  DecodeTables t{};
  for (auto& d : t.d) d.fill(kBad);
  for (std::uint32_t v = 0; v < 64; ++v) {
    auto c = static_cast<unsigned char>(kAlphabet[v]);
    t.d[0][c] = v << 18;
    t.d[1][c] = v << 12;
    t.d[2][c] = v << 6;
    t.d[3][c] = v;
  }
  return t;
}();

std::uint32_t value(char c) { return kDecode.d[3][static_cast<unsigned char>(c)]; }

std::string at_offset(const char* what, std::size_t offset) {
  return std::string(what) + " at offset " + std::to_string(offset);
}

// The description of the first symbol at or after `from` that is not in the alphabet.
std::string symbol_fault(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (value(text[i]) != kBad) continue;
    if (text[i] == '=') return at_offset("misplaced padding", i);
    char buf[48];
    std::snprintf(buf, sizeof buf, "invalid character 0x%02X", static_cast<unsigned char>(text[i]));
    return at_offset(buf, i);
  }
  return at_offset("invalid character", from);
}

#ifdef VEXA_BASE64_AVX2
std::atomic<bool> vector_allowed{true};

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && vector_allowed.load(std::memory_order_relaxed);
}

// Classifies 32 symbols by their nibbles: a non-zero AND of the two lookups marks a byte
// outside the alphabet (the technique of Muła and Lemire).
__attribute__((target("avx2"))) inline __m256i bad_lanes(__m256i in, __m256i hi_nibbles) {
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                          0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lo_nibbles = _mm256_and_si256(in, _mm256_set1_epi8(0x0f));
  return _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo_nibbles), _mm256_shuffle_epi8(lut_hi, hi_nibbles));
}

__attribute__((target("avx2"))) inline __m256i high_nibbles(__m256i in) {
  return _mm256_and_si256(_mm256_srli_epi32(in, 4), _mm256_set1_epi8(0x0f));
}

// Checks whole blocks of 32 symbols; gives how many symbols were found valid.
__attribute__((target("avx2"))) std::size_t check_avx2(const char* s, std::size_t n) {
  std::size_t i = 0;
  while (n - i >= 128) {
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < 4; ++k) {
      const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32 * k));
      acc = _mm256_or_si256(acc, bad_lanes(in, high_nibbles(in)));
    }
    if (!_mm256_testz_si256(acc, acc)) return i;
    i += 128;
  }
  while (n - i >= 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i bad = bad_lanes(in, high_nibbles(in));
    if (!_mm256_testz_si256(bad, bad)) return i;
    i += 32;
  }
  return i;
}

// Decodes blocks of 32 symbols into 24 bytes; each store writes 32, so it stops while the
// output still has room. Gives the symbols consumed; a block with a bad symbol is left to the
// scalar code, which names the fault.
__attribute__((target("avx2"))) std::size_t decode_avx2(const char* s, std::size_t n, char* out) {
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19,
                                            4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i pack_shuffle = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0,
                                                6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i pack_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  std::size_t i = 0;
  while (n - i >= 44) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i hi = high_nibbles(in);
    const __m256i bad = bad_lanes(in, hi);
    if (!_mm256_testz_si256(bad, bad)) break;
    const __m256i is_slash = _mm256_cmpeq_epi8(in, _mm256_set1_epi8('/'));
    const __m256i values = _mm256_add_epi8(in, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi)));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i triples = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(triples, pack_shuffle), pack_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 4 * 3), packed);
    i += 32;
  }
  return i;
}

// Encodes 24 bytes into 32 symbols per step; reads 28 bytes, so it stops 32 before the end.
__attribute__((target("avx2"))) std::size_t encode_avx2(const char* s, std::size_t n, char* out) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5,
                                          4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i shift_lut = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0, o = 0;
  while (n - i >= 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 12));
    __m256i in = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    in = _mm256_shuffle_epi8(in, spread);
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i idx = _mm256_or_si256(t1, t3);
    __m256i sel = _mm256_subs_epu8(idx, _mm256_set1_epi8(51));
    const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), idx);
    sel = _mm256_or_si256(sel, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
    const __m256i ascii = _mm256_add_epi8(_mm256_shuffle_epi8(shift_lut, sel), idx);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o), ascii);
    i += 24;
    o += 32;
  }
  return i;
}
#endif

void encode_scalar(const unsigned char* s, std::size_t n, char* out) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    const std::uint32_t v = std::uint32_t(s[i]) << 16 | std::uint32_t(s[i + 1]) << 8 | s[i + 2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
  if (n - i == 1) {
    out[0] = kAlphabet[s[i] >> 2];
    out[1] = kAlphabet[(s[i] & 3) << 4];
    out[2] = out[3] = '=';
  } else if (n - i == 2) {
    out[0] = kAlphabet[s[i] >> 2];
    out[1] = kAlphabet[(s[i] & 3) << 4 | s[i + 1] >> 4];
    out[2] = kAlphabet[(s[i + 1] & 15) << 2];
    out[3] = '=';
  }
}

std::uint32_t quad(const char* q) {
  const auto* u = reinterpret_cast<const unsigned char*>(q);
  return kDecode.d[0][u[0]] | kDecode.d[1][u[1]] | kDecode.d[2][u[2]] | kDecode.d[3][u[3]];
}

// Walks a whole text; with `out` null it only checks. Gives the decoded length.
Result<std::size_t> run(std::string_view text, char* out) {
  const std::size_t n = text.size();
  if (n % 4 != 0) {
    return fail("invalid length " + std::to_string(n) + " (not a multiple of 4)");
  }
  if (n == 0) return std::size_t{0};
  const char* s = text.data();
  const std::size_t body = n - 4;  // every quad but the last carries no padding
  std::size_t i = 0;
#ifdef VEXA_BASE64_AVX2
  if (have_avx2()) i = out ? decode_avx2(s, body, out) : check_avx2(s, body);
#endif
  std::size_t o = i / 4 * 3;
  for (; i < body; i += 4, o += 3) {
    const std::uint32_t v = quad(s + i);
    if (v & kBad) return fail(symbol_fault(text, i));
    if (out) {
      out[o] = static_cast<char>(v >> 16);
      out[o + 1] = static_cast<char>(v >> 8);
      out[o + 2] = static_cast<char>(v);
    }
  }
  const char* last = s + body;
  std::size_t keep = 3;
  std::uint32_t v;
  if (last[3] != '=') {
    v = quad(last);
  } else if (last[2] == '=') {
    keep = 1;
    v = kDecode.d[0][static_cast<unsigned char>(last[0])] | kDecode.d[1][static_cast<unsigned char>(last[1])];
    if (!(v & kBad) && (v & 0xFFFF)) return fail(at_offset("non-zero trailing bits", body + 1));
  } else {
    keep = 2;
    v = kDecode.d[0][static_cast<unsigned char>(last[0])] | kDecode.d[1][static_cast<unsigned char>(last[1])] |
        kDecode.d[2][static_cast<unsigned char>(last[2])];
    if (!(v & kBad) && (v & 0xFF)) return fail(at_offset("non-zero trailing bits", body + 2));
  }
  if (v & kBad) return fail(symbol_fault(text, body));
  if (out) {
    const char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    std::memcpy(out + o, bytes, keep);
  }
  return o + keep;
}

}  // namespace

void encode_append(std::string_view bytes, std::string& out) {
  const std::size_t old = out.size();
  const std::size_t size = old + encoded_length(bytes.size());
  // libstdc++ 12 hands the capacity rather than the size to the callback: use our own.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    char* dst = p + old;
    std::size_t done = 0;
#ifdef VEXA_BASE64_AVX2
    if (have_avx2()) done = encode_avx2(bytes.data(), bytes.size(), dst);
#endif
    encode_scalar(s + done, bytes.size() - done, dst + done / 3 * 4);
    return size;
  });
}

std::string encode(std::string_view bytes) {
  std::string out;
  encode_append(bytes, out);
  return out;
}

Result<std::size_t> check(std::string_view text) { return run(text, nullptr); }

void use_vector_code([[maybe_unused]] bool enabled) {
#ifdef VEXA_BASE64_AVX2
  vector_allowed.store(enabled, std::memory_order_relaxed);
#endif
}

Result<std::size_t> decode_into(std::string_view text, char* out) { return run(text, out); }

Result<std::string> decode(std::string_view text) {
  auto length = check(text);
  if (!length) return fail(std::move(length.error()));
  std::string out;
  out.resize_and_overwrite(*length, [&](char* p, std::size_t) {
    (void)run(text, p);
    return *length;
  });
  return out;
}

}  // namespace vexa::base64
