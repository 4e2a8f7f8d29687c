#include "json_writer.h"

#include <cstdio>

namespace kv::cli {

namespace {

// The length of the well-formed UTF-8 sequence at text[i]: 1 to 4, or 0 when the byte there
// does not begin one (a stray continuation byte, an overlong form, a surrogate, a code point
// beyond U+10FFFF, or a sequence cut short).
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // the range of the second byte, which rules out overlong forms,
    unsigned char high = 0xBF; // surrogates and code points beyond U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

void AppendEscape(std::string& out, unsigned char byte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
    out += escaped;
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
            ++i;
        } else if (u < 0x20) {
            AppendEscape(out, u);
            ++i;
        } else if (const std::size_t length = Utf8SequenceLength(text, i); length > 0) {
            out.append(text, i, length);
            i += length;
        } else {
            AppendEscape(out, u); // not UTF-8: the byte's value as a code point
            ++i;
        }
    }
    return out + "\"";
}

JsonObject& JsonObject::Literal(const char* name, const std::string& value)
{
    if (!members_.empty())
        members_ += ',';
    members_ += '"';
    members_ += name;
    members_ += "\":";
    members_ += value;
    return *this;
}

JsonObject& JsonObject::String(const char* name, const std::string& value)
{
    return Literal(name, JsonString(value));
}

JsonObject& JsonObject::Fixed(const char* name, double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return Literal(name, text);
}

JsonObject& JsonObject::Digits(const char* name, const std::string& digits)
{
    return Literal(name, digits);
}

JsonObject& JsonObject::Bool(const char* name, bool value)
{
    return Literal(name, value ? "true" : "false");
}

JsonObject& JsonObject::Append(const JsonObject& other)
{
    if (!other.members_.empty()) {
        if (!members_.empty())
            members_ += ',';
        members_ += other.members_;
    }
    return *this;
}

std::string JsonObject::Text() const
{
    return "{" + members_ + "}";
}

} // namespace kv::cli
