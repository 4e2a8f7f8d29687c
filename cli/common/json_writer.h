#pragma once

// The programs' JSON output: one object per line, its members in the order they are added.

#include <concepts>
#include <string>

namespace kv::cli {

// `text` as a JSON string, quotes included. UTF-8 text stands as it is (quotes, backslashes and
// control characters escaped); every byte that is not part of well-formed UTF-8 (a file name in
// another encoding) becomes \u00XX with XX the byte's value, so the output is valid JSON for any
// bytes.
std::string JsonString(const std::string& text);

// A JSON object built member by member. Names are the program's own and are not escaped.
class JsonObject
{
public:
    JsonObject& String(const char* name, const std::string& value);
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) JsonObject& Number(const char* name, Integer value)
    {
        return Literal(name, std::to_string(value));
    }
    // A number with `decimals` digits after the point ("%.3f").
    JsonObject& Fixed(const char* name, double value, int decimals);
    // A whole number given as its decimal digits (one that may not fit in 64 bits).
    JsonObject& Digits(const char* name, const std::string& digits);
    JsonObject& Bool(const char* name, bool value);
    // The members of `other`, after these.
    JsonObject& Append(const JsonObject& other);

    bool Empty() const { return members_.empty(); }
    // "{...}", without a line end.
    std::string Text() const;

private:
    JsonObject& Literal(const char* name, const std::string& value);

    std::string members_;
};

} // namespace kv::cli
