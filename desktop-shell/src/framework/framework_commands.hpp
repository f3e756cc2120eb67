#pragma once
// The framework's own commands (window and application queries). They pass the same access
// check as the shell's commands; only some of them are granted.
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "framework/app.hpp"

namespace vexa::fw::detail {

// std::nullopt: not a framework command.
std::optional<Result<std::string>> framework_command(std::string_view name, std::string_view args_json,
                                                     AppHandle& app, GtkWidget* window);

}  // namespace vexa::fw::detail
