#pragma once
// Standard Base64 (alphabet with "+" and "/"), strict both ways: the reader accepts only what the
// writer produces: a length that is a multiple of four, exact "=" padding, no white space, and
// zero in the unused low bits of the last symbol. Faults are described with their offset.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vexa::base64 {

constexpr std::size_t encoded_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Appends the encoding of `bytes` to `out`. Encoding consecutive pieces whose sizes are
// multiples of three gives the same text as encoding them whole.
void encode_append(std::string_view bytes, std::string& out);
std::string encode(std::string_view bytes);

// Checks a whole text without writing anything; gives the decoded length.
Result<std::size_t> check(std::string_view text);

// Decodes a whole text into `out`, which must hold at least check(text) bytes; gives the
// number of bytes written. Whole quads of a checked text can be decoded piece by piece.
Result<std::size_t> decode_into(std::string_view text, char* out);
Result<std::string> decode(std::string_view text);

// Tests run the portable code on machines whose vector code would otherwise cover it.
void use_vector_code(bool enabled);

}  // namespace vexa::base64
