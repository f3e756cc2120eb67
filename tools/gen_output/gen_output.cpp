#include "gen_output.hpp"

#include <cstdio>
#include <fstream>

namespace vexa::gen {
namespace fs = std::filesystem;

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return fail("cannot rename " + tmp.string() + ": " + ec.message());
  return {};
}

namespace {

// Both C++ and the GNU assembler read a backslash and three octal digits as that byte.
void append_escaped(std::string& out, unsigned char c) {
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c < 0x20 || c >= 0x7f || c == '?') {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
  } else {
    out += static_cast<char>(c);
  }
}

// `s` as the inside of an assembler string: quotes and backslashes escaped, control and
// non-ASCII bytes in octal.
std::string asm_string(std::string_view s) {
  std::string out;
  for (unsigned char c : s) append_escaped(out, c);
  return out;
}

}  // namespace

std::string c_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) append_escaped(out, c);
  return out + "\"";
}

std::string embed_file_asm(std::string_view section, int align, std::string_view symbol, const fs::path& file) {
  const std::string sym(symbol);
  std::string o;
  o += "asm(\".section " + std::string(section) + ",\\\"a\\\"\\n\"\n";
  o += "    \".balign " + std::to_string(align) + "\\n\"\n";
  o += "    \".globl " + sym + "\\n\"\n";
  o += "    \".hidden " + sym + "\\n\"\n";
  o += "    \".type " + sym + ", %object\\n\"\n";
  o += "    \"" + sym + ":\\n\"\n";
  // The path goes through the assembler's escaping, then the compiler's.
  o += "    \".incbin \\\"\" " + c_string(asm_string(fs::absolute(file).string())) + " \"\\\"\\n\"\n";
  o += "    \".size " + sym + ", .-" + sym + "\\n\"\n";
  o += "    \".previous\\n\");\n";
  return o;
}

std::string dep_path(const fs::path& p) {
  std::string out;
  for (char c : fs::absolute(p).string()) {
    if (c == ' ' || c == '#' || c == '\\') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace vexa::gen
