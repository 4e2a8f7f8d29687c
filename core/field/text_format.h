#pragma once

// printf-style formatting into a std::string (libstdc++ 12 has no std::format).

#include <string>

namespace kv {

// The text `format` gives with the arguments, of whatever length it needs; empty when the
// format cannot be applied.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kv
