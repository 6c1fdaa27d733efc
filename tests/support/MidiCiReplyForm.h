#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TestSupport
{

/** What is wrong with a MIDI-CI reply, or an empty text: a reply is F0, 7-bit
    bytes, F7, exactly as long as its type's fields say. */
inline std::string midiCiReplyFault(const uint8_t* bytes, size_t size)
{
    if (size < 16 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7)
        return "not framed, size " + std::to_string(size);
    for (size_t i = 1; i + 1 < size; ++i)
        if (bytes[i] >= 0x80)
            return "byte " + std::to_string(i) + " is " + std::to_string(bytes[i]);
    size_t expected = 0;
    switch (bytes[4])
    {
    case 0x31: expected = 16; break;
    case 0x71: expected = 31; break;
    case 0x7E: expected = 19; break;
    case 0x35:
    case 0x37:
    case 0x38:
    case 0x39:
    {
        const size_t header = bytes[15] + 128u * bytes[16];
        if (size < 24 + header)
            return "header beyond the message";
        expected = 24 + header + bytes[21 + header] + 128u * bytes[22 + header];
        break;
    }
    default: return "unexpected type " + std::to_string(bytes[4]);
    }
    if (size != expected)
        return "size " + std::to_string(size) + ", fields say " + std::to_string(expected);
    return std::string();
}

} // namespace TestSupport
