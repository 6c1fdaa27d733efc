/*
 * Converts Property Exchange messages between a record and their SysEx body. To send,
 * makeMessageHeader comes first, because it empties both texts; then setHeader, setPropertyData
 * and setChunkNumbers fill the record and toSysEx lays it out. To receive, parse checks the whole
 * layout before it touches the record, and appends the texts, so one record can collect several
 * chunks. The setters and parse store a length along with each text, and toSysEx relies on those
 * lengths.
 */
#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"

#include <algorithm>
#include <vector>

namespace Calypter::Midi::MidiCi
{
namespace
{

void writeFourteenBit(int64_t value, uint8_t* out)
{
    writeSevenBitGroups(value, 2, out);
}

/** Appends count bytes in pieces of at most 31, each cut at its first zero byte. */
void appendPiecewise(const uint8_t* bytes, size_t count, std::string& text)
{
    // Only the rest of a piece is lost after a zero byte, not the rest of the text. For 40 bytes
    // with a zero at index 5, the pieces are 31 and 9 long and 5 + 9 = 14 bytes are appended.
    constexpr size_t piece = 31;
    for (size_t done = 0; done < count; done += piece)
    {
        const size_t length = std::min(piece, count - done);
        const uint8_t* begin = bytes + done;
        const uint8_t* end = std::find(begin, begin + length, uint8_t{0});
        text.append(begin, end);
    }
}

} // namespace

void writeSevenBitGroups(int64_t value, int groups, uint8_t* out)
{
    // Clamps instead of dropping high bits, so 16384 in two groups becomes 7F 7F and not 00 00.
    // 300 becomes 2C 02, that is 44 + 2 * 128. The shift in int64 allows up to 8 groups.
    const int64_t clamped = std::clamp<int64_t>(value, 0, (int64_t(1) << (7 * groups)) - 1);
    for (int i = 0; i < groups; ++i)
        out[i] = static_cast<uint8_t>((clamped >> (7 * i)) & 0x7F);
}

void writeMuid(int64_t muid, uint8_t* out)
{
    writeSevenBitGroups(muid, 4, out);
}

uint32_t readSevenBitGroups(const uint8_t* in)
{
    uint32_t value = 0;
    // The mask drops the top bit of each byte, so the result never exceeds 0x0FFFFFFF.
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(in[i] & 0x7F) << (7 * i);
    return value;
}

void MidiCiPropertyExchangeMessagePayloadBase::setHeader(const std::string& text)
{
    // The text is kept whole even when its length is clamped; toSysEx does the cutting.
    header = text;
    writeFourteenBit(static_cast<int64_t>(text.size()), headerLength);
}

void MidiCiPropertyExchangeMessagePayloadBase::setPropertyData(const std::string& data)
{
    propertyData = data;
    writeFourteenBit(static_cast<int64_t>(data.size()), propertyDataLength);
}

void MidiCiPropertyExchangeMessagePayloadBase::setChunkNumbers(int32_t count, int32_t number)
{
    writeFourteenBit(count, numberOfChunks);
    writeFourteenBit(number, chunkNumber);
}

uint16_t MidiCiPropertyExchangeMessagePayloadBase::getSysExBodyLength() const
{
    // 22 is the fixed part: 13 header bytes, 1 request id and four two-byte fields. The largest
    // sum, 2 * 16383 + 22 = 32788, fits uint16.
    return static_cast<uint16_t>(fourteenBitValue(headerLength) + fourteenBitValue(propertyDataLength) + 22);
}

MidiMessage MidiCiPropertyExchangeMessagePayloadBase::toSysEx() const
{
    // The smaller of the two sizes keeps the copy inside the string and within what the length
    // bytes can state.
    const size_t headerSize = std::min<size_t>(header.size(), static_cast<size_t>(fourteenBitValue(headerLength)));
    const size_t dataSize =
        std::min<size_t>(propertyData.size(), static_cast<size_t>(fourteenBitValue(propertyDataLength)));
    std::vector<uint8_t> body;
    body.reserve(22 + headerSize + dataSize);
    body.insert(body.end(), messageHeader, messageHeader + 13);
    body.push_back(requestId);
    body.insert(body.end(), headerLength, headerLength + 2);
    body.insert(body.end(), header.begin(), header.begin() + static_cast<std::ptrdiff_t>(headerSize));
    body.insert(body.end(), numberOfChunks, numberOfChunks + 2);
    body.insert(body.end(), chunkNumber, chunkNumber + 2);
    body.insert(body.end(), propertyDataLength, propertyDataLength + 2);
    body.insert(body.end(), propertyData.begin(), propertyData.begin() + static_cast<std::ptrdiff_t>(dataSize));
    return MidiMessage::createSysExMessage(body.data(), static_cast<int32_t>(body.size()));
}

bool MidiCiPropertyExchangeMessagePayloadBase::parse(const uint8_t* body, size_t size,
                                                     MidiCiPropertyExchangeMessagePayloadBase& record)
{
    // The header text follows 13 header bytes, the request id and its two length bytes.
    constexpr size_t headerTextOffset = 16;
    if (body == nullptr || size < headerTextOffset || body[0] != 0x7E || body[1] != 0x7F || body[2] != 0x0D
        || (body[3] & 0xF0) != 0x30)
        return false;
    const size_t headerSize = static_cast<size_t>(fourteenBitValue(body + 14));
    const size_t trailer = headerTextOffset + headerSize;
    // Six bytes follow the header text: chunk count, chunk number and data length. They must be
    // present before the data length is read. A 10-byte header puts trailer at 26, the data length
    // at 30 and the data at 32.
    if (size < trailer + 6)
        return false;
    const size_t dataSize = static_cast<size_t>(fourteenBitValue(body + trailer + 4));
    if (size < trailer + 6 + dataSize)
        return false;

    // All checks have passed; the record may change only from here on, so that a rejected body
    // leaves it untouched.
    std::copy(body, body + 13, record.messageHeader);
    record.requestId = body[13];
    appendPiecewise(body + headerTextOffset, headerSize, record.header);
    std::copy(body + trailer, body + trailer + 2, record.numberOfChunks);
    std::copy(body + trailer + 2, body + trailer + 4, record.chunkNumber);
    if (dataSize != 0)
        appendPiecewise(body + trailer + 6, dataSize, record.propertyData);
    // The lengths follow the texts held, which a zero byte may have cut short.
    writeFourteenBit(static_cast<int64_t>(record.header.size()), record.headerLength);
    // After several chunks this is the length of all the data collected, clamped to 16383, not
    // that of the last chunk.
    writeFourteenBit(static_cast<int64_t>(record.propertyData.size()), record.propertyDataLength);
    return true;
}

void makeMessageHeader(MidiCiPropertyExchangeMessagePayloadBase& message, uint8_t messageType, int64_t sourceMuid,
                       int64_t destinationMuid)
{
    message.messageHeader[0] = 0x7E;
    message.messageHeader[1] = 0x7F;
    message.messageHeader[2] = 0x0D;
    message.messageHeader[3] = messageType;
    message.messageHeader[4] = 0x01;
    // The two MUIDs take bytes 5 to 8 and 9 to 12, which completes the 13 bytes.
    writeMuid(sourceMuid, message.messageHeader + 5);
    writeMuid(destinationMuid, message.messageHeader + 9);
    // Emptying through the setters also resets the stored lengths to 0.
    message.setHeader(std::string());
    message.setPropertyData(std::string());
}

} // namespace Calypter::Midi::MidiCi
