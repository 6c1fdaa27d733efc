// The per-MIDI-channel value records: message handling, block steps, copies,
// the prototype, the modulation-data answers and the withheld events.

#include "../../support/AllocationCounter.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "MIDI/MidiMessage.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Notes/ChannelValuesPrototype.h"
#include "Performance/Notes/SuppressedMidiEventList.h"
#include "Performance/Shared/AudioBusRegistry.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

// The message length is exactly the number of bytes given, so a test can send a truncated message
// such as a note-on without its velocity. The time is the block number that the record compares
// and stores when gates change.
void send(ChannelValuesBase& values, int32_t time, std::initializer_list<uint8_t> bytes)
{
    const std::vector<uint8_t> data(bytes);
    values.processMidiMessage(time, MidiMessage(data.data(), static_cast<int32_t>(data.size())));
}

// Copies the held keys out in list order, oldest press first, so that one comparison checks the
// count, the order and any repeated key together.
std::vector<uint8_t> heldKeys(const ChannelValuesBase& values)
{
    std::vector<uint8_t> keys;
    for (int i = 0; i < values.getNumHeldKeys(); ++i)
        keys.push_back(values.getHeldKey(i));
    return keys;
}

} // namespace

TEST(ChannelValues, AFreshRecordHoldsTheTableDefaults)
{
    const ChannelValuesBase values;
    EXPECT_EQ(values.getLastNote(), 60);
    EXPECT_EQ(values.getLastVelocity(), 100);
    EXPECT_EQ(values.getLastReleaseVelocity(), 0);
    EXPECT_EQ(values.getNumHeldKeys(), 0);
    EXPECT_EQ(values.getReceiveFlags(), ChannelValuesBase::receiveAll);
    for (int cc = 0; cc < 128; ++cc)
    {
        // Volume (7) and expression (11) start fully open, pan (10) and controllers 16 and 17
        // start at the centre, and the rest start at zero. For example 11 gives 127, 16 gives 64
        // and 1 gives 0.
        const int expected = cc == 7 || cc == 11 ? 127 : cc == 10 || cc == 16 || cc == 17 ? 64 : 0;
        EXPECT_EQ(values.getController(cc).value, expected) << cc;
        EXPECT_EQ(values.getController(cc).received, 0) << cc;
    }
    // Lanes 0, 1 and 2 follow controllers 1, 16 and 17, so lanes 1 and 2 must rest at the same 64
    // as the controller defaults above.
    const float lanes[4] = {0.0f, 64.0f, 64.0f, 0.0f};
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(values.getLaneTarget(lane), lanes[lane]);
        EXPECT_EQ(values.getLaneState(lane), lanes[lane]);
        // A coefficient of 1 makes a block step land on the target at once. A smaller one is set
        // only when a message makes the target jump.
        EXPECT_EQ(values.getLaneCoefficient(lane), 1.0f);
    }
    EXPECT_FALSE(values.getGate() || values.getGatePlusDamper() || values.getNoteOnTrigger()
                 || values.getNoteOnTriggerPlusDamper());
}

// A bend is low + 128 * high, less the centre 8192. The lower half spans 8192 steps and the upper
// only 8191, so each side needs its own divisor for both ends to land on exactly -1 and 1.
TEST(ChannelValues, PitchBendCoversMinusOneToOneExactly)
{
    struct Case
    {
        uint8_t low;
        uint8_t high;
        float value;
        float coefficient;
    };
    // Each case follows the previous one: the coefficient follows the jump.
    ChannelValuesBase values;
    // 0x7C00 is 7680 / 8191 (a step of 0.06), 0x7000 6144 / 8191 (0.19 further).
    for (const Case& c : {Case{0x00, 0x00, -1.0f, 0.75f}, Case{0x00, 0x40, 0.0f, 0.75f}, Case{0x7F, 0x7F, 1.0f, 0.75f},
                          Case{0x00, 0x7C, 7680.0f / 8191.0f, 0.031744003f},
                          Case{0x00, 0x70, 6144.0f / 8191.0f, 0.1719f}})
    {
        // The status byte names channel 3 while later sends use channel 0: the record takes
        // either, so sorting messages by channel is the caller's job. No block step runs in this
        // loop, so the expected coefficients only fit a jump measured from the previous target,
        // not from the smoothed state.
        send(values, 0, {0xE3, c.low, c.high});
        // The fractional cases are allowed a rounding difference, while the two ends are checked
        // again below without a tolerance.
        EXPECT_NEAR(values.getPitchBend().target, c.value, 1e-7) << int(c.high) << "/" << int(c.low);
        EXPECT_EQ(values.getPitchBend().coefficient, c.coefficient) << int(c.high) << "/" << int(c.low);
    }
    send(values, 0, {0xE0, 0x7F, 0x7F});
    EXPECT_EQ(values.getPitchBend().target, 1.0f) << "exactly";
    send(values, 0, {0xE0, 0x00, 0x00});
    EXPECT_EQ(values.getPitchBend().target, -1.0f) << "exactly";
}

TEST(ChannelValues, SmoothedControllersTakeTheCoefficientOfTheirJump)
{
    ChannelValuesBase values;
    send(values, 0, {0xB0, 1, 127});
    // The jump from 0 to 127 picks the fastest coefficient.
    EXPECT_EQ(values.getLaneCoefficient(0), 0.75f);
    values.advanceBlock();
    // Each step moves the state by (target - state) * coefficient: 0 + 127 * 0.75 = 95.25. The
    // message alone changes only the target, and the state moves in advanceBlock.
    EXPECT_EQ(values.getLaneState(0), 95.25) << "a quarter of the way is left after one block";
    EXPECT_EQ(values.getController(1).value, 127);
    // The received mark tells a value that arrived by message from a table default, even where the
    // two numbers are equal.
    EXPECT_EQ(values.getController(1).received, 1);

    struct Case
    {
        uint8_t controller;
        uint8_t value;
        float coefficient;
    };
    // Order matters, as each jump starts from the last target of the same lane. Controller 1 goes
    // 127, 125, 122, 118, which are jumps of 2, 3 and 4 and cover all three coefficients.
    // Controllers 16 and 17 start from their default 64, so 67 is a jump of 3 and 60 a jump of 4.
    for (const Case& c : {Case{1, 125, 0.031744003f}, Case{1, 122, 0.1719f}, Case{1, 118, 0.75f},
                          Case{16, 67, 0.1719f}, Case{17, 60, 0.75f}, Case{17, 62, 0.031744003f}})
    {
        // Maps the controller number to its lane: 1 to lane 0, 16 to lane 1 and 17 to lane 2.
        const int lane = c.controller == 1 ? 0 : c.controller == 16 ? 1 : 2;
        send(values, 0, {0xB0, c.controller, c.value});
        EXPECT_EQ(values.getLaneCoefficient(lane), c.coefficient) << int(c.controller) << " to " << int(c.value);
        EXPECT_EQ(values.getLaneTarget(lane), c.value);
    }
    // Lane 2 has only been stepped while its target was still 64, so the state is 64 here and the
    // next step brings it to about 63.94.
    const double before = values.getLaneState(2);
    values.advanceBlock();
    // The coefficient is stored as a float and widened for the step. The expected value has to do
    // the same, because a plain double literal would differ in the last digits and fail this exact
    // comparison.
    EXPECT_EQ(values.getLaneState(2), before + (62.0 - before) * static_cast<double>(0.031744003f));

    // Pressures choose from 2 and 6.
    send(values, 0, {0xD0, 4});
    // The jump from 0 to 4 lies between the two limits and takes the middle coefficient. The next
    // one, from 4 to 20, is 16 and lies above both.
    EXPECT_EQ(values.getChannelPressure().coefficient, 0.1719f);
    send(values, 0, {0xD0, 20});
    EXPECT_EQ(values.getChannelPressure().coefficient, 0.75f);
    EXPECT_EQ(values.getChannelPressure().target, 20.0f);
}

// If a release and a new note-on fall in one block, opening the gate at once would hide the low
// phase from anything that reads the gate once per block. The record therefore keeps it closed and
// counts down two block steps.
TEST(ChannelValues, ANoteOnInTheBlockOfAReleaseOpensTheGatesTwoBlocksLater)
{
    ChannelValuesBase values;
    const int32_t block = 7;
    send(values, block, {0x90, 64, 90});
    EXPECT_TRUE(values.getGate()) << "no release in this block: the gate opens at once";
    send(values, block, {0x80, 64, 30});
    EXPECT_FALSE(values.getGate());
    // Closing the gate stores the block of the release. A later note-on with the same block number
    // is the one that has to wait.
    EXPECT_EQ(values.getGateChangeTime(), block);
    EXPECT_EQ(values.getLastReleaseVelocity(), 30);
    // The key counts as held from here on, but both gates stay closed through the first
    // advanceBlock and open in the second.
    send(values, block, {0x90, 65, 100});
    EXPECT_FALSE(values.getGate());
    values.advanceBlock();
    EXPECT_FALSE(values.getGate() || values.getGatePlusDamper());
    values.advanceBlock();
    EXPECT_TRUE(values.getGate() && values.getGatePlusDamper());

    // A note-on with velocity 0 is a release with velocity 64.
    send(values, block + 3, {0x90, 65, 0});
    EXPECT_EQ(values.getLastReleaseVelocity(), 64);
    EXPECT_FALSE(values.getGate());

    // A key released before its delayed gates open leaves them closed.
    send(values, block + 3, {0x90, 66, 100});
    EXPECT_EQ(values.getGateDelayCountdown(), 2);
    // The release must also cancel the countdown. If it kept running, the gates would open two
    // blocks later with no key held and nothing left to close them.
    send(values, block + 3, {0x80, 66, 0});
    EXPECT_EQ(values.getGateDelayCountdown(), 0);
    values.advanceBlock();
    values.advanceBlock();
    EXPECT_FALSE(values.getGate() || values.getGatePlusDamper());
}

// A note-on drops both triggers at once and starts a countdown of 16 block steps, at the end of
// which they rise.
TEST(ChannelValues, TriggersStayLowSixteenBlocksAfterEveryNoteOn)
{
    ChannelValuesBase values;
    send(values, 1, {0x90, 60, 100});
    // This makes 15 steps, one short of the full hold, so the single step after the check is the
    // sixteenth and raises the triggers.
    for (int block = 1; block < 16; ++block)
        values.advanceBlock();
    EXPECT_FALSE(values.getNoteOnTrigger());
    values.advanceBlock();
    EXPECT_TRUE(values.getNoteOnTrigger() && values.getNoteOnTriggerPlusDamper());

    // A legato note-on gives one more rising edge.
    send(values, 20, {0x90, 62, 100});
    EXPECT_FALSE(values.getNoteOnTrigger());
    EXPECT_EQ(values.getTopNote(), 62);
    for (int block = 0; block < 16; ++block)
        values.advanceBlock();
    EXPECT_TRUE(values.getNoteOnTrigger());
}

// The plain gate follows the keys alone, while the gate-plus-damper stays open as long as a key or
// the damper is down.
TEST(ChannelValues, TheDamperHoldsGatePlusDamperAndNeverDropsTheGateOfAHeldKey)
{
    ChannelValuesBase values;
    send(values, 1, {0xB0, 64, 100});
    EXPECT_TRUE(values.isDamperDown());
    send(values, 2, {0x90, 60, 100});
    send(values, 3, {0x80, 60, 0});
    EXPECT_FALSE(values.getGate());
    EXPECT_TRUE(values.getGatePlusDamper()) << "held by the damper";
    // A value of 20 counts as damper up where 100 counted as down. With no key held, the combined
    // gate has nothing left to keep it open.
    send(values, 4, {0xB0, 64, 20});
    EXPECT_FALSE(values.getGatePlusDamper());
    // The plain gate already closed in block 3, so a stamp of 4 shows that the change time also
    // follows the combined gate.
    EXPECT_EQ(values.getGateChangeTime(), 4);

    // Lifting the damper while a key is held keeps the key's gate.
    send(values, 5, {0x90, 61, 100});
    send(values, 6, {0xB0, 64, 127});
    send(values, 7, {0xB0, 64, 0});
    EXPECT_TRUE(values.getGate() && values.getGatePlusDamper());
}

// Controller 121 restores values, marks and smoothed states in one go, but held keys and gates
// belong to the notes and must survive it.
TEST(ChannelValues, ResetAllControllersReturnsToThePrototypeAtOnceAndKeepsHeldKeys)
{
    ChannelValuesBase values;
    send(values, 1, {0x90, 64, 100});
    send(values, 1, {0xA0, 64, 90});
    send(values, 1, {0xB0, 7, 10});
    send(values, 1, {0xB0, 1, 127});
    send(values, 1, {0xE0, 0, 0});
    send(values, 1, {0xD0, 100});
    values.advanceBlock();
    // The zero expected after the reset only proves something if the pressure had really moved
    // away from zero first.
    ASSERT_NE(values.getTopNotePressure().state, 0.0);

    send(values, 2, {0xB0, 121, 0});
    EXPECT_EQ(values.getController(7).value, 127);
    EXPECT_EQ(values.getController(7).received, 0);
    EXPECT_EQ(values.getLaneTarget(0), 0.0f);
    // Resetting only the target would leave the state to slide down over several blocks, so target
    // and state are both put back.
    EXPECT_EQ(values.getLaneState(0), 0.0) << "no glide back";
    EXPECT_EQ(values.getPitchBend().state, 0.0);
    EXPECT_EQ(values.getChannelPressure().state, 0.0);
    EXPECT_EQ(values.getTopNotePressure().state, 0.0);
    EXPECT_EQ(values.getPolyPressure(64), 0);
    EXPECT_EQ(heldKeys(values), (std::vector<uint8_t>{64}));
    EXPECT_TRUE(values.getGate());
}

TEST(ChannelValues, WithoutReceiveControllersOnlyNotesAndTheDamperArrive)
{
    ChannelValuesBase values;
    const ChannelValuesBase source;
    // One fresh record serves as both defaults and source, so everything checked below must come
    // from the messages and not from a copied state.
    values.initialiseFromSource(ChannelValuesBase::receiveDamperFlag, source, source);
    EXPECT_FALSE(values.receivesControllers());
    send(values, 1, {0xE0, 0, 0});
    send(values, 1, {0xB0, 7, 0});
    send(values, 1, {0xD0, 50});
    send(values, 1, {0xB0, 64, 127});
    send(values, 1, {0x90, 67, 80});
    // The bend just sent would have moved the target to -1 had it been taken.
    EXPECT_EQ(values.getPitchBend().target, 0.0f);
    EXPECT_EQ(values.getController(7).value, 127);
    EXPECT_EQ(values.getChannelPressure().target, 0.0f);
    EXPECT_TRUE(values.isDamperDown());
    EXPECT_EQ(values.getLastNote(), 67);
    EXPECT_EQ(values.getLastVelocity(), 80);

    struct Case
    {
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    // With controllers switched off, bends, pressures and ordinary controllers are refused. Notes,
    // controller 64 and program changes still pass, so the answer depends on the controller number
    // as well as on the status byte.
    for (const Case& c : {Case{{0x90, 1, 1}, true}, Case{{0x80, 1, 1}, true}, Case{{0xB0, 64, 1}, true},
                          Case{{0xB0, 7, 1}, false}, Case{{0xA0, 1, 1}, false}, Case{{0xD0, 1}, false},
                          Case{{0xE0, 1, 1}, false}, Case{{0xC0, 1}, true}})
        EXPECT_EQ(values.acceptsMessage(MidiMessage(c.bytes.data(), static_cast<int32_t>(c.bytes.size()))),
                  c.accepted)
            << std::hex << int(c.bytes[0]);

    // Short and foreign messages change nothing.
    ChannelValuesBase untouched;
    // A note-on without velocity, a bend without data, a timing clock and a program change: the
    // length has to be checked before data bytes are read, and none of the four may touch the note
    // state.
    send(untouched, 1, {0x90, 61});
    send(untouched, 1, {0xE0});
    send(untouched, 1, {0xF8});
    send(untouched, 1, {0xC0, 5});
    EXPECT_EQ(untouched.getNumHeldKeys(), 0);
    EXPECT_EQ(untouched.getLastNote(), 60);
}

// A receive switch that goes off takes its values from the defaults record, and one that is on at
// initialisation takes them from the source. The two records are set up differently so that each
// result shows where it came from.
TEST(ChannelValues, ReceiveFlagChangesTakeStateFromSourceOrDefaults)
{
    ChannelValuesBase defaults;
    ChannelValuesBase source;
    send(source, 1, {0xB0, 7, 33});
    send(source, 1, {0xB0, 64, 100});
    ChannelValuesBase values;
    values.initialiseFromSource(ChannelValuesBase::receiveAll, defaults, source);
    EXPECT_EQ(values.getController(7).value, 33);
    EXPECT_TRUE(values.isDamperDown());

    // Controller 7 would read 33 had it come from the source. The damper flag stays on, so the
    // damper entry must not be overwritten by the defaults, where it is up.
    values.setReceiveFlags(2, ChannelValuesBase::receiveDamperFlag, defaults, source);
    EXPECT_EQ(values.getController(7).value, 127) << "controllers from the defaults";
    EXPECT_TRUE(values.isDamperDown()) << "the damper entry stays";

    // Leaves the combined gate open on the damper alone, so the next flag change has something to
    // release.
    send(values, 3, {0x90, 60, 100});
    send(values, 3, {0x80, 60, 0});
    EXPECT_TRUE(values.getGatePlusDamper());
    // Swapping in a raised damper has to act like a real damper release: the combined gate closes
    // and the block given here becomes the change time.
    values.setReceiveFlags(5, 0, defaults, source);
    EXPECT_FALSE(values.isDamperDown());
    EXPECT_FALSE(values.getGatePlusDamper()) << "the damper from the defaults is up: released";
    EXPECT_EQ(values.getGateChangeTime(), 5);
}

// The list holds presses, not distinct keys. A release removes one entry, and a press into a full
// list pushes out the oldest.
TEST(ChannelValues, HeldKeysKeepPressOrderAndTheOldestGoesWhenFull)
{
    ChannelValuesBase values;
    send(values, 1, {0x90, 60, 100});
    send(values, 1, {0x90, 60, 100});
    send(values, 1, {0x80, 60, 0});
    EXPECT_EQ(heldKeys(values), (std::vector<uint8_t>{60})) << "a key pressed twice is held twice";

    // Poly pressure is stored per key even while the key is up. When 72 becomes the top note its
    // 50 is taken over directly, instead of gliding there from the pressure of key 60.
    send(values, 1, {0xA0, 72, 50});
    send(values, 1, {0x90, 72, 100});
    EXPECT_EQ(values.getTopNote(), 72);
    EXPECT_EQ(values.getTopNotePressure().state, 50.0) << "the new top note's pressure at once";
    send(values, 1, {0x80, 72, 0});
    EXPECT_EQ(values.getTopNote(), 60);

    // Presses 0 to 199 go into a list of 128, so those from 72 to 199 remain. The first entry is
    // then key 72 and the last is 199 & 127 = 71.
    for (int i = 0; i < 200; ++i)
        send(values, 2, {0x90, static_cast<uint8_t>(i & 127), 100});
    EXPECT_EQ(values.getNumHeldKeys(), ChannelValuesBase::maxHeldKeys);
    EXPECT_EQ(values.getHeldKey(0), 200 - 128);
    EXPECT_EQ(values.getHeldKey(127), 199 & 127);

    ChannelValuesBase copy;
    copy.copyFrom(values);
    EXPECT_EQ(heldKeys(copy), heldKeys(values));
    EXPECT_EQ(copy.getGateChangeTime(), values.getGateChangeTime());
    EXPECT_EQ(copy.getTriggerHoldCountdown(), values.getTriggerHoldCountdown());
}

/** Every field a reader sees is the same in both records. */
void expectSameRecord(const ChannelValuesBase& copy, const ChannelValuesBase& source, const std::string& step)
{
    // Adds the step name to each failure below, since this helper runs many times from one loop.
    SCOPED_TRACE(step);
    EXPECT_EQ(copy.getReceiveFlags(), source.getReceiveFlags());
    EXPECT_EQ(heldKeys(copy), heldKeys(source));
    EXPECT_EQ(copy.getLastNote(), source.getLastNote());
    EXPECT_EQ(copy.getLastVelocity(), source.getLastVelocity());
    EXPECT_EQ(copy.getLastReleaseVelocity(), source.getLastReleaseVelocity());
    EXPECT_EQ(copy.getTopNote(), source.getTopNote());
    // One index runs over controllers and keys alike, which relies on there being a poly pressure
    // entry for every controller number.
    for (int i = 0; i < ChannelValuesBase::numControllers; ++i)
    {
        EXPECT_EQ(copy.getController(i).value, source.getController(i).value) << "controller " << i;
        EXPECT_EQ(copy.getController(i).received, source.getController(i).received) << "controller " << i;
        EXPECT_EQ(copy.getPolyPressure(i), source.getPolyPressure(i)) << "key " << i;
    }
    for (int lane = 0; lane < ChannelValuesBase::numLanes; ++lane)
    {
        EXPECT_EQ(copy.getLaneTarget(lane), source.getLaneTarget(lane));
        EXPECT_EQ(copy.getLaneCoefficient(lane), source.getLaneCoefficient(lane));
        EXPECT_EQ(copy.getLaneState(lane), source.getLaneState(lane));
    }
    EXPECT_EQ(copy.getPitchBend().state, source.getPitchBend().state);
    EXPECT_EQ(copy.getChannelPressure().target, source.getChannelPressure().target);
    EXPECT_EQ(copy.getTopNotePressure().state, source.getTopNotePressure().state);
    EXPECT_EQ(copy.getGate(), source.getGate());
    EXPECT_EQ(copy.getGatePlusDamper(), source.getGatePlusDamper());
    EXPECT_EQ(copy.getNoteOnTrigger(), source.getNoteOnTrigger());
    EXPECT_EQ(copy.getNoteToggle(), source.getNoteToggle());
    EXPECT_EQ(copy.getTriggerHoldCountdown(), source.getTriggerHoldCountdown());
    EXPECT_EQ(copy.getGateDelayCountdown(), source.getGateDelayCountdown());
    EXPECT_EQ(copy.getGateChangeTime(), source.getGateChangeTime());
}

TEST(ChannelValues, ARepeatedCopyFollowsEveryChangeOfEitherRecord)
{
    // A copy taken every block, with one change of the source or of the copy
    // between two copies: each copy equals the source again.
    ChannelValuesBase other;
    // Gives this record values that differ from the defaults, so the steps that load from it make
    // a visible change.
    send(other, 0, {0xB0, 7, 9});
    send(other, 0, {0xA0, 61, 33});
    struct Step
    {
        const char* name;
        // Chooses which record is changed. A change to the copy must also be undone by the next
        // copy, although the source has stayed the same.
        bool onCopy;
        std::function<void(ChannelValuesBase&)> change;
    };
    // The steps build on one another and run on the same two records, so their order is part of
    // the test: the note-off, for instance, needs key 61 from the first step.
    const Step steps[] = {
        {"note on", false,
         [](ChannelValuesBase& v) {
             send(v, 3, {0x90, 61, 90});
         }},
        {"block step", false, [](ChannelValuesBase& v) { v.advanceBlock(); }},
        {"poly pressure", false,
         [](ChannelValuesBase& v) {
             send(v, 3, {0xA0, 61, 70});
         }},
        {"controller", false,
         [](ChannelValuesBase& v) {
             send(v, 3, {0xB0, 7, 20});
         }},
        {"lane controller", false,
         [](ChannelValuesBase& v) {
             send(v, 3, {0xB0, 1, 100});
         }},
        {"note off", false,
         [](ChannelValuesBase& v) {
             send(v, 4, {0x80, 61, 12});
         }},
        {"damper", false,
         [](ChannelValuesBase& v) {
             send(v, 4, {0xB0, 64, 127});
         }},
        {"pitch bend", false,
         [](ChannelValuesBase& v) {
             send(v, 4, {0xE0, 0, 100});
         }},
        {"reset controllers", false,
         [](ChannelValuesBase& v) {
             send(v, 5, {0xB0, 121, 0});
         }},
        {"cleared pressures", false, [](ChannelValuesBase& v) { v.clearPolyPressure(); }},
        {"loaded state", false, [&other](ChannelValuesBase& v) { v.loadControllerState(other); }},
        {"receive flags", false, [&other](ChannelValuesBase& v) { v.setReceiveFlags(6, 0, other, other); }},
        {"initialised", false, [&other](ChannelValuesBase& v) { v.initialiseFromSource(0x0101, other, other); }},
        {"note state reset", false, [](ChannelValuesBase& v) { v.resetNoteState(); }},
        {"defaults", false, [](ChannelValuesBase& v) { v.resetToDefaults(); }},
        {"note on the copy", true,
         [](ChannelValuesBase& v) {
             send(v, 7, {0x90, 40, 90});
         }},
        {"controller on the copy", true,
         [](ChannelValuesBase& v) {
             send(v, 7, {0xB0, 7, 3});
         }},
        {"pressure on the copy", true,
         [](ChannelValuesBase& v) {
             send(v, 7, {0xA0, 61, 5});
         }},
        {"cleared copy", true, [](ChannelValuesBase& v) { v.clearPolyPressure(); }},
        {"copy from another", true, [&other](ChannelValuesBase& v) { v.copyFrom(other); }},
    };
    ChannelValuesBase source;
    // A pressure that is already there before the first copy checks that copying starts from the
    // full state and not only from later changes.
    send(source, 1, {0xA0, 61, 44});
    ChannelValuesBase copy;
    copy.copyFrom(source);
    expectSameRecord(copy, source, "first copy");
    for (const Step& step : steps)
    {
        step.change(step.onCopy ? copy : source);
        copy.copyFrom(source);
        expectSameRecord(copy, source, step.name);
        // Nothing changed since the last copy. A copy that skipped unchanged parts and kept wrong
        // track of them would show up here.
        copy.copyFrom(source);
        expectSameRecord(copy, source, std::string(step.name) + ", copied again");
    }
}

TEST(ChannelValues, TheRecordAnswersModulationSourcesInFourLanes)
{
    EngineContext context;
    // The second constructor argument becomes the selector that tells the two value sets apart, 0
    // for false and 1 for true.
    ChannelValues first(context, 0);
    ChannelValues second(context, 1);
    EXPECT_FALSE(first.getValueSetSelector());
    EXPECT_TRUE(second.getValueSetSelector());
    EXPECT_EQ(first.getChannelValues(), &first);
    EXPECT_EQ(first.getOwner(), nullptr);
    ASSERT_NE(ChannelValues::getDefaultValues(), nullptr);
    EXPECT_EQ(ChannelValues::getDefaultValues(), ChannelValuesPrototype::getInstance());

    context.incrementBlockCounter();
    // No time is passed in this form. The record takes it from the context, which is why the
    // counter is advanced first.
    first.processMidiMessage(MidiMessage::noteOn(0, 72, 90));
    first.processMidiMessage(MidiMessage::noteOff(0, 72, 33));
    const uint8_t pressure[] = {0xA0, 60, 100};
    // This note-on supplies the note 60 and velocity 80 read below, while the release velocity 33
    // remains from key 72.
    first.processMidiMessage(MidiMessage::noteOn(0, 60, 80));
    first.processMidiMessage(MidiMessage(pressure, 3));
    // The pressure message sets only a target. Without this step the smoothed state would still be
    // 0 and the pressure check below would compare zeros.
    first.advanceBlock();
    FourInts ints{};
    first.getNoteNumber(ints);
    // A per-channel value is the same for all voices, so each of the four lanes gets the same
    // number.
    EXPECT_EQ(ints, (FourInts{60, 60, 60, 60}));
    first.getVelocity(ints);
    EXPECT_EQ(ints, (FourInts{80, 80, 80, 80}));
    first.getReleaseVelocity(ints);
    EXPECT_EQ(ints, (FourInts{33, 33, 33, 33}));
    FourFloats floats{};
    first.getNoteNumberFloat(floats);
    EXPECT_EQ(floats, fourFloats(60.0f));
    first.getPolyPressure(floats);
    EXPECT_EQ(floats, fourFloats(static_cast<float>(first.getTopNotePressure().state)));
    EXPECT_GT(floats[0], 0.0f);

    // Time stamps are the context's block count.
    context.incrementBlockCounter();
    first.processMidiMessage(MidiMessage::noteOff(0, 60, 0));
    EXPECT_EQ(first.getGateChangeTime(), static_cast<int32_t>(context.getBlockCounter()));

    // The processing set takes a full copy of the input set.
    second.copyFrom(first);
    EXPECT_EQ(second.getGateChangeTime(), first.getGateChangeTime());
    EXPECT_TRUE(second.getValueSetSelector()) << "a copy keeps the record's own selector";

    // Receive switches against the prototype.
    ChannelValuesBase source;
    send(source, 0, {0xB0, 7, 5});
    // The defaults are not passed here, as the record uses the shared prototype: controller 7 goes
    // to its 127. Switching controllers on again reads the given source and yields 5.
    first.setReceiveFlags(ChannelValuesBase::receiveDamperFlag, source);
    EXPECT_EQ(first.getController(7).value, 127);
    first.setReceiveFlags(ChannelValuesBase::receiveAll, source);
    EXPECT_EQ(first.getController(7).value, 5);
}

TEST(SuppressedMidiEventList, HoldsTwoHundredFiftySixEventsAndOneSustainRelease)
{
    // Pins the entry size, so an added or widened field that grows the entry stops the build.
    static_assert(sizeof(SuppressedMidiEventList::Event) == 24, "24-byte entries");
    auto list = std::make_unique<SuppressedMidiEventList>();
    EXPECT_FALSE(list->isWithholding());
    // Every field is derived from the index, so the last entry can be checked exactly: 255 gives
    // channel 255 & 15 = 15, source 1255 and an odd index for releaseOnly.
    for (int i = 0; i < SuppressedMidiEventList::capacity; ++i)
        ASSERT_TRUE(list->add({i & 127, i & 15, 1000 + i, 1, (i & 1) != 0}));
    // A full list returns false and stores nothing, as the size and the last entry below confirm.
    // The caller must look at the result or the event is lost.
    EXPECT_FALSE(list->add({1, 0, 2, 0, false})) << "full: the event stays with the caller";
    EXPECT_EQ(list->size(), 256);
    EXPECT_EQ((*list)[255].source, 1255);
    EXPECT_EQ((*list)[255].channel, 15);
    EXPECT_TRUE((*list)[255].releaseOnly);

    list->clear();
    EXPECT_TRUE(list->isEmpty());
    // The sustain release is kept apart from the events. It makes the list count as withholding
    // even though no event is stored, and it has its own clear call.
    list->setPendingSustainRelease(77, 2, true);
    EXPECT_TRUE(list->isWithholding());
    EXPECT_EQ(list->getPendingSustainRelease().source, 77);
    list->clearPendingSustainRelease();
    EXPECT_FALSE(list->isWithholding());
}

TEST(ChannelValues, MidiBlockStepsCopiesAndChannelsAllocateNothing)
{
    EngineContext context;
    ChannelValues input(context, 0);
    ChannelValues processing(context, 1);
    AudioBusRegistry registry;
    auto suppressed = std::make_unique<SuppressedMidiEventList>();
    // Rows are padded to three bytes. Together they cover a second press and release of one key, a
    // release of a key that is not held, and the damper going down and up.
    const uint8_t messages[][3] = {{0x90, 60, 100}, {0xB0, 1, 90},  {0xE0, 3, 70},  {0xA0, 60, 40}, {0xD0, 30, 0},
                                   {0xB0, 64, 100}, {0x80, 60, 20}, {0xB0, 64, 0},  {0x90, 62, 0},  {0xB0, 121, 0},
                                   {0x90, 64, 90},  {0x90, 64, 90}, {0x80, 64, 0},  {0x80, 64, 0}};
    // Everything is captured by reference, so the second run goes on with the records, registry
    // and list as the first one left them.
    const auto run = [&](int blocks) {
        for (int block = 0; block < blocks; ++block)
        {
            context.incrementBlockCounter();
            // The divisor is the number of rows above and has to change with them.
            const uint8_t* message = messages[block % 14];
            // Channel pressure has one data byte, so its row is sent with length 2 and the padding
            // is left out.
            input.processMidiMessage(static_cast<int32_t>(context.getBlockCounter()), message,
                                     (message[0] & 0xF0) == 0xD0 ? 2 : 3);
            input.advanceBlock();
            // The same order in each block: the input set takes the message and steps, then the
            // processing set copies it and steps by itself.
            processing.copyFrom(input);
            processing.advanceBlock();
            const int32_t first = registry.allocateMixerChannel();
            const int32_t second = registry.allocateMixerChannel();
            // The channels are appended in the reverse of their allocation order, and the chain is
            // emptied before they are released. Both go back in every block, so 10000 rounds do
            // not use up the registry.
            registry.appendToChannelChain(block & 1, second);
            registry.appendToChannelChain(block & 1, first);
            registry.clearChannelChain(block & 1);
            registry.releaseMixerChannel(first);
            registry.releaseMixerChannel(second);
            // The list fills after 256 blocks and the next add is refused, which happens for the
            // first time inside the counted run. Filling, refusing and clearing are therefore all
            // measured.
            if (!suppressed->add({message[1], block, 0, false}))
                suppressed->clear();
        }
    };
    // Runs each message at least seven times first, so that memory taken once on first use is not
    // counted.
    run(100);
    // Created only after all setup, including the heap-allocated list, so the count covers just
    // the 10000 blocks that follow.
    TestSupport::AllocationCounter counter;
    run(10000);
    EXPECT_EQ(counter.getCount(), 0u);
}
