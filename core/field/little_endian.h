#pragma once

// The byte order of every file the program writes: 32-bit and 64-bit words, least significant
// byte first, whatever the machine's own order. Signed values are stored in two's complement.

#include <cstdint>
#include <string>

namespace kv {

inline void StoreLittleEndian32(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

inline std::uint32_t LoadLittleEndian32(const unsigned char* in)
{
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8)
        | (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Two's complement reinterpretation, well defined since C++20.
inline std::int32_t LoadLittleEndianInt32(const unsigned char* in)
{
    return static_cast<std::int32_t>(LoadLittleEndian32(in));
}

inline void AppendLittleEndian(std::string& out, std::int32_t value)
{
    unsigned char bytes[4];
    StoreLittleEndian32(bytes, static_cast<std::uint32_t>(value));
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline void AppendLittleEndian64(std::string& out, std::uint64_t value)
{
    unsigned char bytes[8];
    StoreLittleEndian32(bytes, static_cast<std::uint32_t>(value));
    StoreLittleEndian32(bytes + 4, static_cast<std::uint32_t>(value >> 32));
    out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

inline std::uint64_t LoadLittleEndian64(const unsigned char* in)
{
    return static_cast<std::uint64_t>(LoadLittleEndian32(in))
        | (static_cast<std::uint64_t>(LoadLittleEndian32(in + 4)) << 32);
}

} // namespace kv
