#pragma once
// The generated application record: configuration, window, access table and (in the release
// build) the embedded asset table. Built from desktop-shell/vexa-studio.conf.json at build time.
#include "framework/context.hpp"

namespace vexa {

// Called once, on the configuration thread. Ends the process if a literal does not parse.
fw::Context generate_context();

}  // namespace vexa
