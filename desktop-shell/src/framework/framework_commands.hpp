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

struct FrameworkCommand;

// Null: not a framework command.
const FrameworkCommand* find_framework_command(std::string_view name);
// Whether the command touches GTK, and so runs on the main thread.
bool needs_main_thread(const FrameworkCommand& command);
// Runs the command for the window that sent it. A sender without a window of ours (or, for a
// GTK command, a window gone since) finds no such command. GTK commands only on the main thread.
Result<std::string> run_framework_command(const FrameworkCommand& command, std::string_view args_json,
                                          AppHandle& app, bool has_window, GtkWidget* window);

}  // namespace vexa::fw::detail
