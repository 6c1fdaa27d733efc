#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FuzzSupport
{

/** How a fuzz input carries a multipart message: frame after frame, each a
    2-byte little-endian length and that many bytes (the last one cut short
    when the input ends first). At most maxFrames frames are taken. */
constexpr std::size_t maxFrames = 8;

inline std::vector<std::string> splitFrames(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> frames;
    std::size_t at = 0;
    while (at + 2 <= size && frames.size() < maxFrames)
    {
        const std::size_t length = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
        at += 2;
        const std::size_t taken = length < size - at ? length : size - at;
        frames.emplace_back(reinterpret_cast<const char*>(data) + at, taken);
        at += taken;
    }
    return frames;
}

inline std::string joinFrames(const std::vector<std::string>& frames)
{
    std::string bytes;
    for (const std::string& frame : frames)
    {
        const std::size_t length = frame.size() < 0xffff ? frame.size() : 0xffff;
        bytes += static_cast<char>(length & 0xff);
        bytes += static_cast<char>(length >> 8);
        bytes.append(frame, 0, length);
    }
    return bytes;
}

} // namespace FuzzSupport
