#include "lib/workspace_transfer.hpp"

#include <memory>

#include "common/base64.hpp"
#include "common/fatal.hpp"

namespace vexa {
namespace {

// 192 KiB of bytes = 256 KiB of text: a multiple of 3 bytes and of 4 symbols, small enough to
// stay in the cache between decoding and the write.
constexpr std::size_t kPieceBytes = 3 * 64 * 1024;
constexpr std::size_t kPieceText = kPieceBytes / 3 * 4;

char* piece_buffer() {
  thread_local std::unique_ptr<char[]> buffer(new char[kPieceBytes]);
  return buffer.get();
}

}  // namespace

Result<void> append_file_base64(platform::File& file, std::string& out) {
  char* buffer = piece_buffer();
  for (;;) {
    auto n = file.read_full(buffer, kPieceBytes);
    if (!n) return fail(std::move(n.error()));
    base64::encode_append(std::string_view(buffer, *n), out);
    if (*n < kPieceBytes) return {};
  }
}

Result<void> write_base64(platform::File& file, std::string_view checked_text) {
  char* buffer = piece_buffer();
  while (!checked_text.empty()) {
    const auto piece = checked_text.substr(0, kPieceText);
    checked_text.remove_prefix(piece.size());
    auto n = base64::decode_into(piece, buffer);
    VEXA_EXPECT(n.has_value(), "write_base64: the text was not checked");
    if (auto written = file.write_all(std::string_view(buffer, *n)); !written) return written;
  }
  return {};
}

}  // namespace vexa
