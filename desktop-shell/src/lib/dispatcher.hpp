#pragma once
// The one place where the page's commands are looked up and answered.
#include <optional>
#include <string_view>

#include "common/command.hpp"

namespace vexa {

// Runs `name` with its argument object. std::nullopt: no such command (the bridge answers
// "not found"). Otherwise exactly one answer: JSON text or the error text. Never throws.
std::optional<Reply> dispatch(std::string_view name, Args& args, ShellContext& ctx) noexcept;

// Every command name the dispatcher knows, in table order.
std::span<const CommandEntry> command_table();

}  // namespace vexa
