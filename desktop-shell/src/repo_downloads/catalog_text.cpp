// The catalogue JSON is built into the program as-is. The assembler finds the file through the
// folder library's include path (gcc hands -I on to as).
#include <string_view>

#include "repo_downloads/catalog.hpp"

asm(R"(
  .section .rodata
  .balign 16
  .type vexa_catalog_json_begin, @object
vexa_catalog_json_begin:
  .incbin "repo_downloads/catalog.json"
  .type vexa_catalog_json_end, @object
vexa_catalog_json_end:
  .byte 0
  .previous
)");

extern "C" const char vexa_catalog_json_begin[];
extern "C" const char vexa_catalog_json_end[];

namespace vexa::repo {

std::string_view embedded_catalog_text() {
  return {vexa_catalog_json_begin, static_cast<std::size_t>(vexa_catalog_json_end - vexa_catalog_json_begin)};
}

}  // namespace vexa::repo
