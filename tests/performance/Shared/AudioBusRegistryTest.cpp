// The mixer channels and audio buses of the engine: allocation with its
// counters, channel records, the per-slot chains and the output lookup.

#include "Performance/Shared/AudioBusRegistry.h"
#include "SubRate/Fx/EffectSlotManager.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Calypter;

namespace
{

/** The channels of a slot's chain, first to last, following next. */
std::vector<int32_t> chainOf(const AudioBusRegistry& registry, int32_t slot)
{
    std::vector<int32_t> channels;
    for (int32_t c = registry.getChannelChain(slot).first; c != -1 && channels.size() < 40;
         c = registry.getChannelLink(c).next)
        channels.push_back(c);
    return channels;
}

} // namespace

TEST(AudioBusRegistry, TenChannelsLowestFreeFirstWithTheirCounters)
{
    AudioBusRegistry registry;
    ASSERT_EQ(registry.getCapacity(), 10) << "twice the five tracks of a performance";
    EXPECT_EQ(EffectSlotManager().getSlotCount(), 28) << "twice the 14 effects of a performance";

    AudioBusRegistry::ChannelAllocator& allocator = registry.getChannelAllocator();
    allocator.addPending(2);
    allocator.addReserved(1);
    for (int32_t expected = 0; expected < 10; ++expected)
        ASSERT_EQ(registry.allocateMixerChannel(), expected);
    EXPECT_EQ(registry.getPending(), 0) << "each take lowers pending, never below 0";
    EXPECT_EQ(registry.getNumUsed(), 10);
    EXPECT_EQ(registry.allocateMixerChannel(), -1) << "the eleventh request";
    EXPECT_EQ(registry.getNumUsed(), 10);

    registry.releaseMixerChannel(3);
    EXPECT_EQ(registry.getReserved(), 0) << "a release lowers reserved";
    EXPECT_EQ(registry.getNumUsed(), 9);
    registry.releaseMixerChannel(3);
    registry.releaseMixerChannel(-1);
    registry.releaseMixerChannel(10);
    EXPECT_EQ(registry.getNumUsed(), 9) << "a channel not taken, or outside the table, is ignored";
    EXPECT_EQ(registry.allocateMixerChannel(), 3);
}

TEST(AudioBusRegistry, TakingResetsTheRecordAndGivingBackClearsItsRouting)
{
    AudioBusRegistry registry;
    const int32_t channel = registry.allocateMixerChannel();
    AudioBusRegistry::ChannelRecord& record = *registry.getChannelRecord(channel);
    EXPECT_EQ(record.generation, 1u);
    EXPECT_EQ(record.level, 1.0f);
    EXPECT_EQ(record.processing.index, -1);
    EXPECT_TRUE(registry.getBusDsp(channel)->active);

    // A track writes its routing, then the channel goes back.
    record.flag = 1;
    record.outputDestination = MixerSignal{1, 2, 3};
    record.outputGains = {1.0f, 0.0f, 0.0f, 1.0f};
    record.sends[2].destination = MixerSignal{2, 0, 1};
    record.sends[2].gains = {0.5f, 0.5f, 0.5f, 0.5f};
    record.processing.index = 7;
    record.level = 0.25f;
    registry.releaseMixerChannel(channel);
    EXPECT_EQ(record.outputDestination, MixerSignal{});
    EXPECT_EQ(record.outputGains, (MixerChannelAudioRateParams::GainMatrix{}));
    EXPECT_EQ(record.sends[2].destination, MixerSignal{});
    EXPECT_EQ(record.sends[2].gains, (MixerChannelAudioRateParams::GainMatrix{}));
    EXPECT_EQ(record.processing.index, -1);
    EXPECT_FALSE(registry.getBusDsp(channel)->active);

    // Taken again: a new generation, the flag cleared and the level back at 1.
    ASSERT_EQ(registry.allocateMixerChannel(), channel);
    EXPECT_EQ(record.generation, 2u);
    EXPECT_EQ(record.flag, 0);
    EXPECT_EQ(record.level, 1.0f);
    EXPECT_EQ(record.processing.gain, 1.0f);
    EXPECT_EQ(record.processing.previousGain, 0.0f);
    EXPECT_EQ(registry.getBusDsp(channel)->level, 1.0f);
    EXPECT_EQ(registry.getChannelRecord(10), nullptr);
    EXPECT_EQ(registry.getChannelRecord(-1), nullptr);
}

TEST(AudioBusRegistry, ChainsLinkInOrderAndClearOnlyTheirSlot)
{
    AudioBusRegistry registry;
    for (int32_t c : {4, 1, 7})
        registry.appendToChannelChain(0, c);
    for (int32_t c : {2, 5})
        registry.appendToChannelChain(1, c);
    EXPECT_EQ(chainOf(registry, 0), (std::vector<int32_t>{4, 1, 7}));
    EXPECT_EQ(registry.getChannelLink(1).previous, 4);
    EXPECT_EQ(registry.getChannelChain(0).last, 7);

    // Nothing that could make a cycle or write through -1 is linked.
    for (int32_t c : {4, 1, 7, 2, -1, 10, 36})
        registry.appendToChannelChain(0, c);
    registry.appendToChannelChain(2, 3);
    registry.appendToChannelChain(-1, 3);
    EXPECT_EQ(chainOf(registry, 0), (std::vector<int32_t>{4, 1, 7}));
    EXPECT_EQ(chainOf(registry, 1), (std::vector<int32_t>{2, 5}));

    registry.clearChannelChain(0);
    EXPECT_EQ(registry.getChannelChain(0).first, -1);
    EXPECT_EQ(registry.getChannelChain(0).last, -1);
    for (int32_t c : {4, 1, 7})
        EXPECT_EQ(registry.getChannelLink(c).next, -1) << c;
    EXPECT_EQ(chainOf(registry, 1), (std::vector<int32_t>{2, 5})) << "slot 1 is untouched";

    // A cleared channel may join a chain again.
    registry.appendToChannelChain(1, 7);
    EXPECT_EQ(chainOf(registry, 1), (std::vector<int32_t>{2, 5, 7}));

    // The last chain cleared (the other one empty): every link is none and
    // every channel free to join; a rebuild in a new order links only that.
    registry.clearChannelChain(1);
    for (int32_t c = 0; c < registry.getCapacity(); ++c)
    {
        EXPECT_EQ(registry.getChannelLink(c).next, -1) << c;
        EXPECT_EQ(registry.getChannelLink(c).previous, -1) << c;
    }
    // The rebuild appends in one call: a repeat, -1 and a channel out of
    // range are skipped within it as between calls.
    const std::vector<int32_t> rebuild{5, 7, -1, 2, 5, 36};
    registry.appendToChannelChain(0, rebuild.size(), [&](std::size_t i) { return rebuild[i]; });
    EXPECT_EQ(chainOf(registry, 0), (std::vector<int32_t>{5, 7, 2}));
    EXPECT_EQ(registry.getChannelLink(5).previous, -1);
    EXPECT_EQ(registry.getChannelLink(2).previous, 7);
    registry.appendToChannelChain(1, 2);
    EXPECT_EQ(chainOf(registry, 1), std::vector<int32_t>{}) << "2 is in slot 0's chain";
}

TEST(AudioBusRegistry, TheMainOutputAnswersToItsNameAndAliases)
{
    const AudioBusRegistry registry;
    ASSERT_EQ(registry.getOutputs().size(), 1);
    EXPECT_EQ(registry.getInputs().size(), 0);
    EXPECT_EQ(registry.getOutputs().get(0)->getName(), "Main");
    EXPECT_EQ(registry.getOutputs().get(0)->getDisplayName(), "Main Out");
    for (const char* name : {"MASTER", "master", "Master", "Main", "MAIN", "main", ""})
        EXPECT_EQ(registry.findOutput(name), 0) << '"' << name << '"';
    for (const char* name : {"Main Out", "Mast", " ", "Aux"})
        EXPECT_EQ(registry.findOutput(name), -1) << '"' << name << '"';
}

TEST(AudioBusList, HoldsAtMostItsRoom)
{
    Mixer::AudioBusList<AudioOutput, 4> list;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(list.append(std::make_unique<AudioOutput>("Out " + std::to_string(i), "")));
    EXPECT_FALSE(list.append(std::make_unique<AudioOutput>("Fifth", "")));
    EXPECT_FALSE(list.append(nullptr));
    EXPECT_EQ(list.size(), 4);
    EXPECT_EQ(list.get(3)->getName(), "Out 3");
    EXPECT_EQ(list.get(4), nullptr);
}
