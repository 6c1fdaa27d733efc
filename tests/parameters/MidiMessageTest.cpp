#include "../support/AllocationCounter.h"

#include "MIDI/MidiMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using Calypter::MidiMessage;
using TestSupport::AllocationCounter;

namespace
{

bool inlineBytesAreZero(const MidiMessage& message)
{
    for (int i = 0; i < MidiMessage::inlineCapacity; ++i)
        if (message.getInlineStorage()[i] != 0)
            return false;
    return true;
}

std::vector<uint8_t> bytesOf(const MidiMessage& message)
{
    return std::vector<uint8_t>(message.getData(), message.getData() + message.getSize());
}

} // namespace

TEST(MidiMessage, ShortMessagesStayInlineAndLongerOnesTakeOneExactBlock)
{
    const struct Case
    {
        std::vector<uint8_t> bytes;
        bool inlineStorage;
        size_t allocations;
    } cases[] = {
        {{}, true, 0},
        {{0x90, 0x3C, 0x64}, true, 0},
        {{0xF0, 0x7E, 0x01, 0xF7}, true, 0},
        {{0xF0, 0x7E, 0x01, 0x02, 0xF7}, false, 1},
        {std::vector<uint8_t>(300, 0x42), false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes.size());
        auto counter = std::make_unique<AllocationCounter>();
        const MidiMessage message(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        const MidiMessage copy(message);
        const size_t allocations = counter->getCount();
        counter.reset();

        // A copy costs exactly what the original did.
        EXPECT_EQ(allocations, 2 * c.allocations);
        EXPECT_EQ(message.getSize(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(message.isStoredInline(), c.inlineStorage);
        EXPECT_EQ(copy.isStoredInline(), c.inlineStorage);
        EXPECT_EQ(bytesOf(message), c.bytes);
        EXPECT_EQ(bytesOf(copy), c.bytes);
        if (!c.inlineStorage)
        {
            EXPECT_TRUE(inlineBytesAreZero(message));
            EXPECT_TRUE(inlineBytesAreZero(copy));
        }
    }
}

TEST(MidiMessage, CopiesOwnTheirBytes)
{
    auto source = std::make_unique<uint8_t[]>(5);
    const uint8_t sysEx[5] = {0xF0, 0x7D, 0x10, 0x20, 0xF7};
    std::copy(sysEx, sysEx + 5, source.get());

    auto original = std::make_unique<MidiMessage>(source.get(), 5);
    source[2] = 0x55;
    source.reset();
    EXPECT_EQ(bytesOf(*original), std::vector<uint8_t>(sysEx, sysEx + 5));

    MidiMessage copy(*original);
    EXPECT_NE(copy.getData(), original->getData());
    original.reset();
    EXPECT_EQ(bytesOf(copy), std::vector<uint8_t>(sysEx, sysEx + 5));

    const uint8_t note[3] = {0x80, 0x3C, 0x00};
    MidiMessage assigned(note, 3);
    assigned = copy;
    EXPECT_FALSE(assigned.isStoredInline());
    EXPECT_NE(assigned.getData(), copy.getData());
    copy = MidiMessage(note, 3);
    EXPECT_TRUE(copy.isStoredInline());
    EXPECT_EQ(bytesOf(copy), std::vector<uint8_t>(note, note + 3));
    EXPECT_EQ(bytesOf(assigned), std::vector<uint8_t>(sysEx, sysEx + 5));

    MidiMessage moved(std::move(assigned));
    EXPECT_EQ(bytesOf(moved), std::vector<uint8_t>(sysEx, sysEx + 5));
    EXPECT_EQ(assigned.getSize(), 0);
    EXPECT_TRUE(assigned.isStoredInline());
}

TEST(MidiMessage, ANegativeSizeOrMissingBytesAreRefused)
{
    const uint8_t bytes[2] = {0xF0, 0xF7};
    EXPECT_THROW(MidiMessage(bytes, -1), std::invalid_argument);
    EXPECT_THROW(MidiMessage(nullptr, 3), std::invalid_argument);
    EXPECT_NO_THROW(MidiMessage(nullptr, 0));
}
