// The one way operations report failure: a value or one message string.
#pragma once

#include <expected>
#include <string>

namespace vedo {

template <class T>
using Result = std::expected<T, std::string>;

/// Success without a value, or one message.
using Status = Result<void>;

/// Shorthand for returning a failure message.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace vedo
