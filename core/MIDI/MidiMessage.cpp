#include "MIDI/MidiMessage.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace Calypter
{

MidiMessage::MidiMessage() noexcept : data(inlineStorage), size(0), inlineStorage{0, 0, 0, 0}
{
}

MidiMessage MidiMessage::createSysExMessage(const uint8_t* body, int32_t bodySize)
{
    if (bodySize < 0 || (body == nullptr && bodySize > 0))
        throw std::invalid_argument("MidiMessage: invalid system-exclusive data");
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(bodySize) + 2);
    bytes.push_back(0xF0);
    bytes.insert(bytes.end(), body, body + bodySize);
    bytes.push_back(0xF7);
    return MidiMessage(bytes.data(), static_cast<int32_t>(bytes.size()));
}

MidiMessage::MidiMessage(const uint8_t* source, int32_t byteCount)
    : data(inlineStorage), size(0), inlineStorage{0, 0, 0, 0}
{
    if (byteCount < 0)
        throw std::invalid_argument("MidiMessage: negative size");
    if (source == nullptr && byteCount > 0)
        throw std::invalid_argument("MidiMessage: no source bytes");
    copyFrom(source, byteCount);
}

MidiMessage::MidiMessage(const MidiMessage& other) : data(inlineStorage), size(0), inlineStorage{0, 0, 0, 0}
{
    copyFrom(other.data, other.size);
}

MidiMessage::MidiMessage(MidiMessage&& other) noexcept
    : data(inlineStorage), size(other.size), inlineStorage{0, 0, 0, 0}
{
    if (other.isStoredInline())
    {
        std::memcpy(inlineStorage, other.inlineStorage, inlineCapacity);
    }
    else
    {
        data = other.data;
        other.data = other.inlineStorage;
    }
    other.size = 0;
    std::memset(other.inlineStorage, 0, inlineCapacity);
}

MidiMessage& MidiMessage::operator=(const MidiMessage& other)
{
    if (this != &other)
    {
        MidiMessage copy(other);
        *this = std::move(copy);
    }
    return *this;
}

MidiMessage& MidiMessage::operator=(MidiMessage&& other) noexcept
{
    if (this != &other)
    {
        release();
        size = other.size;
        if (other.isStoredInline())
        {
            std::memcpy(inlineStorage, other.inlineStorage, inlineCapacity);
        }
        else
        {
            std::memset(inlineStorage, 0, inlineCapacity);
            data = other.data;
            other.data = other.inlineStorage;
        }
        other.size = 0;
        std::memset(other.inlineStorage, 0, inlineCapacity);
    }
    return *this;
}

MidiMessage::~MidiMessage()
{
    release();
}

void MidiMessage::copyFrom(const uint8_t* source, int32_t byteCount)
{
    if (byteCount > inlineCapacity)
    {
        data = new uint8_t[static_cast<size_t>(byteCount)];
        std::memset(inlineStorage, 0, inlineCapacity);
    }
    else
    {
        data = inlineStorage;
    }
    size = byteCount;
    if (byteCount > 0)
        std::memcpy(data, source, static_cast<size_t>(byteCount));
}

void MidiMessage::release() noexcept
{
    if (data != inlineStorage)
        delete[] data;
    data = inlineStorage;
}

} // namespace Calypter
