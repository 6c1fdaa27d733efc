/*
 * Checks the LFO as a parameter object: its children, how they are stored in messages, which ones
 * are enabled, and how its settings reach a LfoSubRateParams block. A common LFO is made through a
 * slot of a modulator list, while the others are constructed directly, with the last constructor
 * argument choosing the voice form. Storage tests go from message to parameters and back, because
 * seconds, hertz and shape mode are held differently on the two sides. The last test triggers lane
 * 0 before processing it, the order in which a block has to be used.
 */
#include "ParameterTestSupport.h"
#include "SubRate/Components/Modulator/CommonModulatorList.h"
#include "SubRate/Components/Modulator/LFO/LFO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calypter;
using ParameterTest::ScopeNode;

namespace
{

/** A program's common list whose first slot holds an LFO. */
struct CommonLfo
{
    // The slot has to exist before its type can be set, and the modulator is fetched only after
    // type 1 has been chosen. If the slot held another kind of modulator, the cast would leave lfo
    // null.
    CommonLfo()
    {
        scope.appendChild(list);
        list->createChildren(-1, 1, Object::ChangedInternallyDirect);
        DynamicCommonModulator& slot = *list->getSlot(0);
        slot.getTypeParameter().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
        lfo = dynamic_cast<LFO*>(slot.getModulator());
    }

    ScopeNode scope;
    CommonModulatorList* list = new CommonModulatorList(458, 128, "Program");
    LFO* lfo = nullptr;
};

// Keeps the child order, so comparing the result also catches children that were moved and not
// only missing ones.
std::vector<std::string> childNames(const ServerObject& object)
{
    std::vector<std::string> names;
    for (int i = 0; i < object.getNumChildren(); ++i)
        names.push_back(object.getChild(i)->getName());
    return names;
}

void set(IntParameter& parameter, int32_t value)
{
    parameter.setValue(ParameterValue(value), Object::ChangedInternallyDirect);
}

} // namespace

TEST(LfoModelTest, ChildrenOfCommonAndVoiceLfos)
{
    CommonLfo common;
    ASSERT_NE(common.lfo, nullptr) << "type 1 of a slot is the LFO";
    EXPECT_EQ(childNames(*common.lfo),
              (std::vector<std::string>{"Trigger", "Waveform", "Frequency", "Shape Mode", "Shape", "Offset", "Fade",
                                        "Delay", "Start Phase Random", "Start Phase", "MIDI Sync"}));
    EXPECT_EQ(common.lfo->getTypeName(), "LFO");
    EXPECT_EQ(common.lfo->getFixedCost(), 1300);
    EXPECT_EQ(common.lfo->getSourceCategory(), 2);
    EXPECT_TRUE(common.lfo->hasChannelProcessing());
    EXPECT_EQ(common.lfo->getFrequency().getStoredValue(), 2000);
    EXPECT_EQ(common.lfo->getShapeMode().getStoredValue(), 0) << "a new LFO is Symmetric";
    // A null pointer marks the parameter as absent. Callers have to check it before use on an LFO
    // that may be a common one.
    EXPECT_EQ(common.lfo->getSyncNotes(), nullptr);

    LFO voice(nullptr, 4, true);
    EXPECT_EQ(childNames(voice),
              (std::vector<std::string>{"Trigger", "Waveform", "Frequency", "Shape Mode", "Shape", "Offset", "Fade",
                                        "Delay", "Start Phase Random", "Start Phase", "Sync Notes", "Sync Notes Mode",
                                        "MIDI Sync"}));
    // Its own times count its ticks: 750 / 4 per second.
    EXPECT_FLOAT_EQ(voice.getDelayDescriptor().getTicksPerSecond(), 187.5f);
    // The longest delay is 22 seconds: 22 * 187.5 = 4125 ticks.
    EXPECT_EQ(voice.getDelayDescriptor().getMaxIntValue(), 4125);
    // Fade refers to the descriptor inside this LFO, since the tick rate differs between LFOs.
    EXPECT_EQ(voice.getFade().getParameterDescriptor(), &voice.getFadeDescriptor());

    EXPECT_FALSE(voice.usesChannelOutput());
    voice.getSyncNotes()->setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    set(*voice.getSyncNotesMode(), 1);
    EXPECT_TRUE(voice.usesChannelOutput()) << "Sync Notes in Free Run";
}

TEST(LfoModelTest, StorageOfCommonAndVoiceLfos)
{
    CommonLfo common;
    // The two Sync Notes fields are filled although the common LFO has no such parameters. Reading
    // must skip them, and writing must not bring them back. shape_mode stays unset on purpose.
    ZarvProtocolMessage::LFO message;
    message.mutable_frequency_hz()->set_value(2.0f);
    message.mutable_waveform()->set_value(4);
    message.mutable_sync_notes()->set_value(true);
    message.mutable_sync_notes_mode()->set_value(1);
    message.mutable_delay_secs()->set_value(1.0f);
    message.mutable_midi_sync()->mutable_midi_sync_on()->set_value(true);
    common.lfo->readFromMessage(message);
    // Stored frequencies are thousandths of a hertz, so 2.0 Hz becomes 2000.
    EXPECT_EQ(common.lfo->getFrequency().getStoredValue(), 2000);
    EXPECT_EQ(common.lfo->getFrequency().getParameterDescriptor()->convertValueToText(ParameterValue(int32_t(2000))),
              "2.000");
    EXPECT_EQ(common.lfo->getWaveform().getStoredValue(), 4);
    EXPECT_EQ(common.lfo->getDelay().getStoredValue(), 750) << "seconds in ticks";
    EXPECT_EQ(common.lfo->getShapeMode().getStoredValue(), 1) << "a message without shape_mode is Asymmetric";
    EXPECT_EQ(common.lfo->getMidiSync().getTempoSync().getStoredValue(), 1);

    ZarvProtocolMessage::LFO written;
    common.lfo->writeToMessage(written);
    EXPECT_FALSE(written.has_sync_notes()) << "a common LFO has no Sync Notes";
    EXPECT_FALSE(written.has_sync_notes_mode());
    EXPECT_FALSE(written.has_speed_adjust_percent());
    EXPECT_FLOAT_EQ(written.frequency_hz().value(), 2.0f);
    // The numbering is reversed between the two sides: Asymmetric is 1 in the parameter and 0 in
    // the message. A message without the field therefore reads the same as one holding 0.
    EXPECT_EQ(written.shape_mode().value(), 0) << "Asymmetric is stored as 0";
    EXPECT_TRUE(written.has_trigger());
    EXPECT_TRUE(written.midi_sync().midi_sync_on().value());

    LFO voice(nullptr, 1, true);
    // The same message now goes to a voice LFO, which does take the two Sync Notes fields.
    voice.readFromMessage(message);
    EXPECT_EQ(voice.getSyncNotes()->getStoredValue(), 1);
    EXPECT_EQ(voice.getSyncNotesMode()->getStoredValue(), 1);
    std::string bytes;
    ASSERT_TRUE(voice.writeToBuffer(bytes));
    // A fresh LFO starts with Shape Mode 0, so finding 1 after the round trip shows that the value
    // came from the buffer.
    LFO copy(nullptr, 1, true);
    ASSERT_TRUE(copy.readFromBuffer(bytes));
    EXPECT_EQ(copy.getSyncNotesMode()->getStoredValue(), 1);
    EXPECT_EQ(copy.getDelay().getStoredValue(), 750);
    EXPECT_EQ(copy.getShapeMode().getStoredValue(), 1);

    // Through the slot's message.
    ZarvProtocolMessage::Modulator slotMessage;
    // The slot writes the settings of the modulator it holds into the lfo field of its own
    // message, so the 2 Hz read above must appear there.
    common.list->getSlot(0)->writeToMessage(slotMessage);
    EXPECT_TRUE(slotMessage.has_lfo());
    EXPECT_FLOAT_EQ(slotMessage.lfo().frequency_hz().value(), 2.0f);
}

TEST(LfoModelTest, RandomWaveformsDisableTheStartPhase)
{
    LFO lfo(nullptr, 1, false);
    EXPECT_TRUE(lfo.getStartPhaseRandom().isEnabled());
    EXPECT_TRUE(lfo.getStartPhase().isEnabled());
    set(lfo.getWaveform(), 15); // "Random3 (S/H)"
    EXPECT_FALSE(lfo.getStartPhaseRandom().isEnabled());
    EXPECT_FALSE(lfo.getStartPhase().isEnabled());
    set(lfo.getWaveform(), 4); // "Sine"
    set(lfo.getStartPhaseRandom(), 1);
    // Random start phase stays enabled so that it can be switched off again; only the fixed phase
    // it replaces is disabled.
    EXPECT_TRUE(lfo.getStartPhaseRandom().isEnabled());
    EXPECT_FALSE(lfo.getStartPhase().isEnabled());
}

TEST(LfoModelTest, UserCountNeverGoesBelowZero)
{
    LFO lfo(nullptr, 1, false);
    // Removing from zero must leave zero. Had the count dropped to -1, two additions and one
    // removal would end at 0 and not at 1.
    lfo.removeUser();
    EXPECT_EQ(lfo.getUserCount(), 0);
    lfo.addUser();
    lfo.addUser();
    lfo.removeUser();
    EXPECT_EQ(lfo.getUserCount(), 1);
}

TEST(LfoModelTest, BlocksRunTheSettings)
{
    LFO lfo(nullptr, 1, false);
    LfoSubRateParams block;
    // The trigger starts lane 0 only. The null voice vector means that no variation, macro or
    // tempo clock takes part.
    lfo.onTrigger(nullptr, block, 0);
    EXPECT_EQ(block.triggered[0], -1);
    const FourInts laneZero = {-1, 0, 0, 0};
    lfo.processSubRateBlock(nullptr, block, laneZero);
    EXPECT_EQ(block.phase[0], 5726623u) << "2.000 Hz at k = 1";
    EXPECT_NEAR(block.outputValue()[0], 0.0106667f, 1e-6f);
    EXPECT_EQ(block.outputValue()[1], 0.0f);

    set(lfo.getOffset(), 50);
    set(lfo.getStartPhase(), 90);
    lfo.onTrigger(nullptr, block, 0);
    EXPECT_EQ(block.phase[0], 1u << 29);
    // No tick has run since the trigger, so the trigger itself already fills in the output: the
    // triangle's peak of 1 at 90 degrees plus the offset.
    EXPECT_NEAR(block.outputValue()[0], 1.5f, 1e-6f) << "offset 0.5 on the peak";

    // Tempo sync without a running clock stands still.
    lfo.getMidiSync().getTempoSync().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    // With no clock advance the increment is zero, so the phase stays at the 90 degrees set by the
    // last trigger.
    lfo.processSubRateBlock(nullptr, block, laneZero);
    EXPECT_EQ(block.phase[0], 1u << 29);
}
