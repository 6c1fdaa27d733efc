/*
 * Exercises envelopes inside modulator slots, where a slot builds its envelope from a type number
 * and then runs it for the lanes of a voice vector. In both tests a note record is attached to a
 * voice and its lane switched on before the voice starts, then blocks are processed, the voice is
 * released, and more blocks carry the output to 0. The first test drives one slot directly; the
 * second goes through the whole modulator set, whose tick divider lets envelopes advance in only
 * some of the blocks.
 */
#include "ModulatorTestSupport.h"
#include "Engine/EngineContext.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "SubRate/Components/Modulator/EG/AdsrEG.h"
#include "SubRate/Components/Modulator/EG/GeneralEG.h"
#include "SubRate/VoiceModels/VoiceModulators.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Calypter;
using namespace ModulatorTest;

TEST(EnvelopeSlotTest, AVoiceSlotRunsItsAdsrFromNoteOnToNoteOff)
{
    EngineContext context;
    Owner<VoiceModulatorList> voiceModulators(&context, 714, "Voice");
    VoiceModulatorList& list = voiceModulators.getModulatorList();
    list.createChildren(-1, 1, Object::ChangedInternallyDirect);
    DynamicVoiceModulator& slot = *list.getSlot(0);
    setType(slot, 3);
    EXPECT_EQ(slot.getNameParameter().getValue().toString(), "Voice ADSR 1");
    auto* adsr = dynamic_cast<AdsrEG*>(slot.getModulator());
    ASSERT_NE(adsr, nullptr);
    EXPECT_TRUE(adsr->getTrigger().hasNoteOnParameter());
    voiceModulators.select(714);

    auto voices = std::make_unique<SoundingVoiceVector>(context, 0);
    VoiceNoteRecord record;
    voices->getVoice(1).setNoteRecord(&record);
    voices->setLaneActive(1, true);
    slot.startVoice(*voices, 1);
    VoiceVectorView* groups[] = {voices.get()};
    // Collected over the whole loop because the top of the attack is passed midway. With the
    // ADSR's default times of 20 ticks each for attack and decay, 60 blocks end well inside the
    // sustain stage.
    float peak = 0.0f;
    for (int block = 0; block < 60; ++block)
    {
        slot.processVoices(groups, 1);
        peak = std::max(peak, slot.getValueAndDelta(voices.get(), 0).value[1]);
    }
    EXPECT_FLOAT_EQ(peak, 1.0f);
    EXPECT_FLOAT_EQ(slot.getValueAndDelta(voices.get(), 0).value[1], 0.5f) << "at the sustain level";

    slot.releaseVoice(*voices, 1);
    for (int block = 0; block < 60; ++block)
        slot.processVoices(groups, 1);
    EXPECT_EQ(slot.getValueAndDelta(voices.get(), 0).value[1], 0.0f) << "released to 0";
    // The record is declared after the voices and so is destroyed before them; detaching it here
    // keeps the voice from holding a pointer to a dead object.
    voices->setLaneActive(1, false);
    voices->getVoice(1).setNoteRecord(nullptr);
}

namespace
{

/** Selectors of a scope's sources, children of the scope's object. */
class Selectors : public ServerObject
{
public:
    explicit Selectors(ServerObject& parent) : ServerObject("Selectors") { parent.appendChild(this); }
    ~Selectors() override
    {
        // Runs backwards so that removing a child leaves the indices still to be visited
        // unchanged. Each child is only detached by removeChildren and then deleted by hand, so
        // its pointer has to be fetched first.
        for (int i = getNumChildren() - 1; i >= 0; --i)
        {
            Object* child = getChild(i);
            removeChildren(i, 1, false);
            delete child;
        }
        if (ServerObject* parent = getParentServerObject())
            parent->removeChildren(parent->indexOfChild(this), 1, false);
    }
    // The child count serves as the name, giving "0", "1" and so on, which stays unique as long as
    // no selector is removed in between.
    void select(int32_t id)
    {
        auto* selector = new ModulationSourceSelector(std::to_string(getNumChildren()), getModulationScope(), -1);
        appendChild(selector);
        selector->setValue(ParameterValue(id), Object::ChangedInternallyDirect);
    }
};

} // namespace

// With a divider of 2 the ticks fall on blocks 1, 3, 5 and so on. The 4-tick attack therefore ends
// on block 7, the empty decay and slope use up blocks 9 and 11, and the 4-tick release started
// after block 11 ends on block 19.
TEST(EnvelopeSlotTest, VoiceModulatorsTickTheirEnvelopesByThePatchDivider)
{
    EngineContext context;
    VoiceModulators modulators(&context, nullptr);
    // Set before the slot creates its envelope, whose default decay of one second then holds 375
    // ticks, half the 750 of an undivided envelope.
    modulators.setTickDivider(2);
    VoiceModulatorList& list = modulators.getModulatorList();
    list.createChildren(-1, 1, Object::ChangedInternallyDirect);
    DynamicVoiceModulator& slot = *list.getSlot(0);
    setType(slot, 2);
    auto* eg = dynamic_cast<GeneralEG*>(slot.getModulator());
    ASSERT_NE(eg, nullptr);
    EXPECT_EQ(eg->getTimeParameter(EGSubRateParams::decay).getStoredValue(), 375) << "1 s at 375 ticks per second";
    const auto setTime = [&](int32_t stage, int32_t ticks) {
        eg->getTimeParameter(stage).setValue(ParameterValue(ticks), Object::ChangedInternallyDirect);
    };
    setTime(EGSubRateParams::attack, 4);
    setTime(EGSubRateParams::decay, 0);
    setTime(EGSubRateParams::slope, 0);
    setTime(EGSubRateParams::release, 4);
    eg->getLevelParameter(EGSubRateParams::sustain).setValue(ParameterValue(int32_t(60)),
                                                             Object::ChangedInternallyDirect);
    Selectors selectors(modulators);
    selectors.select(714);

    auto voices = std::make_unique<SoundingVoiceVector>(context, 0);
    VoiceNoteRecord record;
    voices->getVoice(0).setNoteRecord(&record);
    voices->setLaneActive(0, true);
    modulators.startVoice(*voices, 0, nullptr);
    VoiceVectorView* groups[] = {voices.get()};
    const auto runBlocks = [&](int blocks) {
        for (int block = 0; block < blocks; ++block)
        {
            modulators.beginBlock(nullptr);
            modulators.processVoices(groups, 1);
        }
    };
    // Points at the live block of this voice vector, so the checks below see each change without
    // fetching it again.
    const auto* block = static_cast<const EGSubRateParams*>(slot.getSubRateBlock(voices.get()));
    ASSERT_NE(block, nullptr);
    runBlocks(6);
    EXPECT_EQ(block->stage[0], EGSubRateParams::attack) << "three ticks in six blocks";
    runBlocks(1);
    EXPECT_EQ(block->stage[0], EGSubRateParams::decay) << "the fourth tick ends the attack";
    runBlocks(4);
    EXPECT_EQ(block->stage[0], EGSubRateParams::sustain) << "zero-length decay and slope take a tick each";
    EXPECT_FLOAT_EQ(block->outputValue()[0], 0.6f);
    modulators.releaseVoice(*voices, 0);
    EXPECT_EQ(block->stage[0], EGSubRateParams::release);
    runBlocks(8);
    EXPECT_EQ(block->stage[0], EGSubRateParams::finished);
    EXPECT_EQ(block->outputValue()[0], 0.0f);
    voices->setLaneActive(0, false);
    voices->getVoice(0).setNoteRecord(nullptr);
}
