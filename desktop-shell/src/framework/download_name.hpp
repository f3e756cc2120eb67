#pragma once
// Names for files the page downloads: the page suggests a name, the shell keeps it a plain file
// name inside the Downloads folder and never writes over a file already there.
#include <string>
#include <string_view>

namespace vexa::fw {

// The suggested name as one plain file name: only its last path component, without control
// characters, leading dots or trailing spaces and dots, at most 255 bytes (cut on a character
// boundary, keeping the extension). Nothing usable left: "download".
std::string plain_file_name(std::string_view suggested);

// "name.ext" -> "name (n).ext"; a name without extension or a dot file gets " (n)" at the end.
std::string numbered_name(std::string_view name, int n);

}  // namespace vexa::fw
