#pragma once
// The script world of the shell's own document scripts: the page's script cannot reach it, so
// what they report about a document is the browser's, not the page's.
namespace vexa::fw::detail {
inline constexpr const char* kShellWorld = "vexa-shell";
}  // namespace vexa::fw::detail
