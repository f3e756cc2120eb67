#pragma once
// Every operation that can fail returns Result<T>: the value or the exact error text the page sees.
#include <expected>
#include <string>

namespace vexa {

template <class T>
using Result = std::expected<T, std::string>;

using Error = std::unexpected<std::string>;

inline Error fail(std::string text) { return Error(std::move(text)); }

}  // namespace vexa
