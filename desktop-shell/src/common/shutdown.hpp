#pragma once
// Set once, when the shell starts to exit: waits that would only delay the exit (a network call,
// a tool run) end early, since nobody is left to read their answer.
namespace vexa {

void request_shutdown() noexcept;
bool shutdown_requested() noexcept;

}  // namespace vexa
