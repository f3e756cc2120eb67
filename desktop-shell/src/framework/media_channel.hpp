#pragma once
// The UI process's end of the media channel on the web view: loads the shell's web-process
// extension into a web context and answers each web process's request for its channel, which
// media_server serves on threads of its own, never on the main loop. Internal to the framework.
#include <webkit2/webkit2.h>

#include <string>

#include "framework/context.hpp"

namespace vexa::fw::detail {

// The extension's folder beside the executable (build tree or installed layout), or "".
std::string find_media_extension(const std::string& executable_dir);

// Main thread, before the context's first web process starts. Without the extension, says so
// once on stderr and leaves media as WebKit has it.
void serve_media_channel(WebKitWebContext* context, const AssetProvider& assets);

}  // namespace vexa::fw::detail
