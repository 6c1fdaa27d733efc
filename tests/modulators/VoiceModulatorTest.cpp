#include "Engine/EngineContext.h"
#include "ModulatorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;
using namespace ModulatorTest;

namespace
{

/** A voice slot whose type 1 is the phase modulator (it computes every lane of its mask in lane 0's place). */
class PhaseVoiceSlot : public DynamicVoiceModulator
{
public:
    explicit PhaseVoiceSlot(const std::string& name = "0") : DynamicVoiceModulator(name) {}
    ModulatorBase* createObjectForType(int type) override
    {
        return type == 1 ? new PhaseModulator() : DynamicVoiceModulator::createObjectForType(type);
    }
};

class PhaseVoiceList : public VoiceModulatorList
{
public:
    using VoiceModulatorList::VoiceModulatorList;
    ServerObject* createChild(int index) override { return new PhaseVoiceSlot(getIndexName(index)); }
};

} // namespace

TEST(VoiceModulatorSlot, VoicesStartOnlyWhenTheSlotIsEnabledAndSelected)
{
    EngineContext context;
    Owner<PhaseVoiceList> voiceModulators(&context, 714, "Voice");
    VoiceModulatorList& list = voiceModulators.getModulatorList();
    list.createChildren(-1, 2, Object::ChangedInternallyDirect);
    DynamicVoiceModulator& slot = *list.getSlot(1);
    setType(slot, 1);
    EXPECT_EQ(slot.getNameParameter().getValue().toString(), "Voice Phase 1");
    auto voices = std::make_unique<SoundingVoiceVector>(context, 0);

    // Nobody selects it: the lane stays off and reads zeros.
    slot.startVoice(*voices, 2);
    const auto* block = slot.getSubRateBlock(voices.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(voices->getModulatorBlock(1).type, 1);
    EXPECT_EQ(block->laneMask[2], 0);

    voiceModulators.select(718);
    slot.startVoice(*voices, 2);
    EXPECT_EQ(block->laneMask[2], -1);
    voices->setLaneActive(2, true);
    VoiceVectorView* groups[] = {voices.get()};
    slot.processVoices(groups, 1);
    EXPECT_NE(slot.getValueAndDelta(voices.get(), 0).value[0], 0.0f) << "the phase modulator writes lane 0";

    // A type change rebuilds the group's block at the next block; off, output 0 reads 0.
    setType(slot, 0);
    slot.processVoices(groups, 1);
    EXPECT_EQ(voices->getModulatorBlock(1).type, 0);
    EXPECT_EQ(slot.getValueAndDelta(voices.get(), 0).value, FourFloats{});
    setType(slot, 1);
    setEnable(slot, 0);
    slot.processVoices(groups, 1);
    EXPECT_EQ(slot.getValueAndDelta(voices.get(), 0).value, FourFloats{});

    // The channel block of a modulator without channel processing reads zeros.
    setEnable(slot, 1);
    slot.processChannelBlock(nullptr);
    ASSERT_NE(slot.getChannelBlock(), nullptr);
    EXPECT_EQ(slot.getChannelBlockType(), 1);
    EXPECT_TRUE(slot.getChannelBlock()->startWithoutTriggerTest);
    EXPECT_EQ(slot.getValueAndDelta(nullptr, 0).value, FourFloats{});
}
