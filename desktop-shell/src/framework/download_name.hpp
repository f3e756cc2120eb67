#pragma once
// Names for files the page downloads: the page suggests a name, the shell keeps it a plain file
// name inside the Downloads folder and never writes over a file already there.
#include <string>
#include <string_view>

namespace vexa::fw {

// The suggested name as one plain file name:
// - only its last path component ('/' or '\' ends a folder);
// - valid UTF-8: each ill-formed sequence becomes U+FFFD;
// - no control characters (C0, DEL, C1);
// - no dots or white space at either end, so the file is never hidden;
// - kept whole when it fits in 255 bytes. A longer name is cut on a character boundary, keeping
//   its extension when it has a real one (the text after the last dot: at most 16 bytes, no
//   white space), and the cut loses any dots or white space it leaves at its end;
// - nothing usable left: "download".
// The result is never empty, and cleaning it again changes nothing.
std::string plain_file_name(std::string_view suggested);

// A cleaned name with " (n)" added before its real extension, or at the end when it has none,
// cut as above to stay within 255 bytes.
std::string numbered_name(std::string_view name, int n);

}  // namespace vexa::fw
