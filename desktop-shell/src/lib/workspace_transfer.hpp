#pragma once
// Whole files in and out as Base64 text, moved in pieces through one reused buffer, so a file of
// hundreds of megabytes never needs a second full-size copy.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/fs.hpp"

namespace vexa {

// Appends the rest of the file as Base64 text to `out`; the error is the read's own text.
Result<void> append_file_base64(platform::File& file, std::string& out);

// Writes the bytes of a Base64 text that base64::check accepted; the error is the write's text.
Result<void> write_base64(platform::File& file, std::string_view checked_text);

}  // namespace vexa
