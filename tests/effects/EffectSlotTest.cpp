// Effect algorithms and slots: the slot manager's records, the wet/dry laws,
// the effect-type names and legacy references, and the slot DSP's states,
// fades and memory clearing, with the chain through a rack.
#include "EffectsTestSupport.h"

#include "../support/AllocationCounter.h"

#include "SubRate/Fx/Effect.pb.h"
#include "SubRate/Fx/EffectAlgorithmBypass.h"
#include "SubRate/Fx/EffectBaseAudioRateParams.h"
#include "SubRate/Fx/EffectBypass.h"
#include "SubRate/Fx/EffectRackProcessing.h"
#include "SubRate/Fx/EffectSlotDsp.h"
#include "SubRate/Fx/EffectTypeNames.h"
#include "SubRate/Fx/LegacyBuiltInReferences.h"
#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"
#include "Utility/SoundLibraryNames.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace Calypter;
using namespace EffectsTest;

namespace
{

/** An algorithm that needs a slot's whole working memory. */
class WholeMemoryAlgorithm : public EffectAlgorithmBase
{
public:
    WholeMemoryAlgorithm() : EffectAlgorithmBase(Poco::UUID("6f1c2a40-0000-4000-8000-00000000c1ea")) {}
    const char* getName() const override { return "Whole Memory"; }
    // Claiming everything makes a slot clear its full memory first, and makes any smaller slot too
    // small.
    int32_t getMemoryWords() const override { return EffectSlotDsp::memoryWordsPerSlot; }
};

using Block = std::array<float, EffectSlotDsp::blockSamples>;

// Steps through multiples of scale / 11 between -scale and scale: sample 0 is -scale, sample 1 is
// -4/11 of scale and sample 13 is +scale. Neighbouring samples differ, so a shifted or swapped
// copy shows up in a comparison.
Block ramp(float scale)
{
    Block block{};
    for (int i = 0; i < EffectSlotDsp::blockSamples; ++i)
        block[static_cast<size_t>(i)] = scale * static_cast<float>((i * 7) % 23 - 11) / 11.0f;
    return block;
}

/** A slot DSP over its own memory with a record, both driven by the test. */
struct Slot
{
    // Allocates two words more than the DSP is told about. They show a write past the end, and
    // keep the vector non-empty when words is 0.
    explicit Slot(int32_t words = 0) : memory(static_cast<size_t>(words) + 2)
    {
        dsp.initialise(memory.data(), words, 0);
        params.setAlgorithm(0);
        // Any value but 255 will do here: with rack byte 255 the DSP only passes its input
        // through.
        params.rackByte = 0;
        dsp.activate(params);
    }
    // The change counter moves only when the state really changes, while the frame stamp moves on
    // every call. Tests compare the counter with the one that the DSP acknowledges.
    void setOn(bool on)
    {
        if (on != params.on)
            ++params.changeCounter;
        params.on = on;
        ++params.frameStamp;
    }
    void process(const Block& input, Block& output) { dsp.process(nullptr, params, input.data(), output.data()); }

    std::vector<uint32_t> memory;
    EffectSlotDsp dsp;
    EffectSlotParams params;
};

} // namespace

TEST(EffectSlots, TheSlotCountFollowsThePerformanceEffectLimit)
{
    EffectSlotManager fourteen(14);
    // Two slots for each performance effect: a limit of 14 gives 28 slots, with indices 0 to 27.
    EXPECT_EQ(fourteen.getNumSlots(), 28);
    EXPECT_EQ(fourteen.getSlotCount(), 28);
    EXPECT_NE(fourteen.getParams(27), nullptr);
    EXPECT_EQ(fourteen.getParams(28), nullptr);
    EXPECT_EQ(fourteen.getDsp(27)->getSlotIndex(), 27);
    // Record 1 is checked rather than record 0 because it also shows that the distance between
    // records keeps the 64-byte alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fourteen.getParams(1)) % 64, 0u);
    EXPECT_EQ(fourteen.getParams(5)->algorithmIndex, 0) << "bound to the bypass";
    EXPECT_EQ(fourteen.getParams(5)->rackByte, 255);

    EXPECT_EQ(fourteen.takeSlot(), 0);
    EXPECT_EQ(fourteen.takeSlot(), 1);
    fourteen.giveBackSlot(0);
    EXPECT_EQ(fourteen.takeSlot(), 0) << "the lowest free slot again";

    EffectSlotManager most(68);
    EXPECT_EQ(most.getNumSlots(), 136);
    EXPECT_EQ(most.getDsp(135)->getMemoryWords(), EffectSlotDsp::memoryWordsPerSlot);

    EffectSlotManager none(0);
    EXPECT_EQ(none.getNumSlots(), 0) << "no performance effects: no slots and no records";
    EXPECT_EQ(none.getParams(0), nullptr);
}

TEST(EffectSlots, AnUnknownUuidFindsTheBypass)
{
    const EffectAlgorithmManager& manager = *EffectAlgorithmManager::getInstance();
    // The nil UUID and a well-formed but unregistered one must take the same fallback.
    for (const Poco::UUID& uuid : {Poco::UUID(), Poco::UUID("01234567-89ab-cdef-0123-456789abcdef")})
    {
        const EffectAlgorithmBase& found = manager.findAlgorithm(uuid);
        EXPECT_EQ(found.getIndex(), 0);
        EXPECT_STREQ(found.getName(), "Off");
    }
    EXPECT_EQ(manager.getAlgorithm(0).getTypeUuid(), makeBuiltInEffectUuid(0));
    EXPECT_EQ(manager.findIndexOfTypeId(0), 0) << "the first algorithm keeps its type id";
    EXPECT_EQ(manager.getAlgorithm(0).getAudioRateParamsSize(), 48);
}

TEST(EffectSlots, SettingTheSameAlgorithmAgainKeepsTheBlock)
{
    EffectSlotParams record;
    EXPECT_EQ(record.algorithmIndex, -1);
    record.setAlgorithm(0);
    ASSERT_NE(record.audioRateParams, nullptr);
    // A mark that building the block anew would overwrite.
    record.audioRateParams->wetGain = 0.25f;
    record.setAlgorithm(0);
    EXPECT_EQ(record.audioRateParams->wetGain, 0.25f) << "not rebuilt";
    record.setAlgorithm(1000);
    EXPECT_EQ(record.algorithmIndex, 0) << "outside the registry: the bypass";

    // The copy's pointer has to be set to its own storage. Copied as it is, it would lead into the
    // first record and dangle once that is gone.
    EffectSlotParams copy(record);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(copy.audioRateParams), copy.blockStorage) << "its own block";
}

TEST(EffectBase, WetDryLawsAndQ31)
{
    struct Case
    {
        float x;
        float wet;
        float dry;
    };
    BypassEffectAudioRateParams params;
    // The expected values fit wet = x * (2 - |x|) and dry = 1 - x * x: for x = -0.5 that is -0.5 *
    // 1.5 = -0.75 and 1 - 0.25 = 0.75. The last case, -2, is limited to -1 first.
    for (const Case& c : {Case{-1.0f, -1.0f, 0.0f}, Case{-0.5f, -0.75f, 0.75f}, Case{0.0f, 0.0f, 1.0f},
                          Case{0.5f, 0.75f, 0.75f}, Case{1.0f, 1.0f, 0.0f}, Case{-2.0f, -1.0f, 0.0f}})
    {
        EffectBase::applyBipolarLaw(c.x, params);
        EXPECT_FLOAT_EQ(params.wetGain, c.wet) << c.x;
        EXPECT_FLOAT_EQ(params.dryGain, c.dry) << c.x;
    }
    // The linear law keeps the sign in the wet gain and gives dry = 1 - |x|, here 1 - 0.3 = 0.7.
    EffectBase::applyLinearLaw(-0.3f, params);
    EXPECT_FLOAT_EQ(params.wetGain, -0.3f);
    EXPECT_FLOAT_EQ(params.dryGain, 0.7f);

    // 1.0 would be 2^31, one more than an int32_t holds, so it saturates. -1.0 fits exactly and
    // 0.5 is 2^30.
    EXPECT_EQ(gainToQ31(1.0f), 2147483647);
    EXPECT_EQ(gainToQ31(-1.0f), INT32_MIN);
    EXPECT_EQ(gainToQ31(0.5f), 1073741824);
    // The presets must set the float gains and their Q31 forms together, or the two would
    // disagree.
    EffectBase::setFullDryGains(params);
    EXPECT_EQ(params.dryGainQ31, 2147483647);
    EXPECT_EQ(params.wetGainQ31, 0);
    EffectBase::setFullWetGains(params);
    EXPECT_EQ(params.wetGainQ31, 2147483647);
    EXPECT_EQ(params.wetGain, 1.0f);
}

TEST(EffectBase, TheBypassHasNoParametersAndNeverReserves)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    EffectBase* effect = f.effect(0).getEffect();
    ASSERT_NE(dynamic_cast<EffectBypass*>(effect), nullptr);
    EXPECT_EQ(effect->getNumChildren(), 0);
    EXPECT_FALSE(effect->isSwitchedOn());
    std::vector<std::string> names;
    effect->appendAlgorithmNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Off"});

    // Even in an active group the bypass stays inactive and requests no mixer cost, because it
    // does not count as switched on.
    f.group.activate(0);
    for (int i = 0; i < 4; ++i)
        f.block();
    EXPECT_EQ(f.effect(0).getEnablement().getActivationState(), DelayedActivationBase::Inactive);
    EXPECT_EQ(f.effect(0).getEnablement().getTracker().getState(), 0);
    EXPECT_EQ(f.requestedMixerCost(), 0);
}

TEST(EffectNames, TypeNamesAndLegacyReferences)
{
    for (uint32_t unknown : {79u, 92u, 96u, 250u})
        EXPECT_STREQ(effectTypeName(unknown), "Unknown") << unknown;
    EXPECT_STREQ(effectTypeName(0), "Off");
    EXPECT_STREQ(effectTypeName(80), "Vibrato");
    EXPECT_STREQ(effectTypeName(99), "Vintage Distortion");

    ZarvProtocolMessage::VoiceModelPatch patch;
    EXPECT_EQ(getLegacyBuiltInVoiceModelUuid(patch), makeBuiltInVoiceModelUuid(0)) << "no undeclared field";
    EXPECT_EQ(getLegacyVoiceModelPayload(patch), "");
    google::protobuf::UnknownFieldSet* fields = patch.GetReflection()->MutableUnknownFields(&patch);
    // Field 20 is added first, yet field 12 decides both the UUID and the payload, so coming first
    // in the message is not enough to be chosen.
    fields->AddLengthDelimited(20, "twenty");
    fields->AddLengthDelimited(12, "twelve");
    EXPECT_EQ(getLegacyBuiltInVoiceModelUuid(patch), makeBuiltInVoiceModelUuid(3));
    EXPECT_EQ(getLegacyVoiceModelPayload(patch), "twelve");

    ZarvProtocolMessage::Effect effect;
    // Field 85 is no legacy effect number and must be passed over although it comes first; field
    // 47 then yields built-in effect 80.
    effect.GetReflection()->MutableUnknownFields(&effect)->AddLengthDelimited(85, "not legacy");
    effect.GetReflection()->MutableUnknownFields(&effect)->AddLengthDelimited(47, "filter");
    EXPECT_FALSE(isLegacyEffectFieldNumber(85));
    EXPECT_EQ(getLegacyBuiltInEffectUuid(effect), makeBuiltInEffectUuid(80));
    EXPECT_EQ(getLegacyEffectPayload(effect), "filter");
    EXPECT_EQ(EffectBase::effectTypeNameOfMessage(effect), "Vibrato") << "by the legacy field";

    // Parsed from bytes the same: the field is kept as unknown.
    std::string bytes;
    effect.SerializeToString(&bytes);
    ZarvProtocolMessage::Effect parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(getLegacyBuiltInEffectUuid(parsed), makeBuiltInEffectUuid(80));

    effect.set_type_uuid(std::string(16, '\0'));
    std::string uuid(16, '\0');
    // copyTo() writes 16 raw bytes, so the string must already have that length.
    makeBuiltInEffectUuid(99).copyTo(&uuid[0]);
    // The legacy field 47 is still in the message and would give "Vibrato"; a type UUID that is
    // set takes precedence over it.
    effect.set_type_uuid(uuid);
    EXPECT_EQ(EffectBase::effectTypeNameOfMessage(effect), "Vintage Distortion") << "by the type UUID";
}

TEST(EffectSlotDsp, AnIdleSlotCopiesExactlyAndKeepsItsPeaks)
{
    Slot slot;
    const Block input = ramp(0.5f);
    Block output{};
    slot.process(input, output);
    const float peak = slot.dsp.getInputPeakLeft();
    EXPECT_GT(peak, 0.0f);

    // After the reset the slot belongs to no rack, but the meter values survive.
    slot.dsp.reset();
    EXPECT_EQ(slot.dsp.getRackByte(), 255);
    // Eight times louder than the first block, so any metering in the idle slot would change the
    // peak.
    const Block loud = ramp(4.0f);
    slot.setOn(true);
    slot.process(loud, output);
    EXPECT_EQ(output, loud) << "rack byte 255 passes the input through";
    EXPECT_EQ(slot.dsp.getInputPeakLeft(), peak) << "the peaks keep their values";
    EXPECT_STREQ(slot.dsp.getStateName(), "Off") << "no state change";
}

// Recomputes the fade-in sample by sample beside the DSP. The input is a constant 1, so each
// output sample depends on the cross-fade gain alone.
TEST(EffectSlotDsp, TheBypassFadesInThroughItsStatesWithTheRampedInput)
{
    Slot slot;
    Block input;
    input.fill(1.0f);
    Block output{};
    slot.process(input, output);
    EXPECT_EQ(output, input) << "off";
    EXPECT_EQ(slot.dsp.getAcknowledgedCounter(), slot.params.changeCounter);

    slot.setOn(true);
    std::vector<std::string> states;
    double g = 0.0;
    int frames = 0;
    bool sawHalf = false;
    for (int block = 0; block < 60; ++block)
    {
        // Taken before processing, because the block that completes the fade already reports "On"
        // afterwards. The first block starts in "Off" and is therefore not counted as a fade
        // block.
        const std::string before = slot.dsp.getStateName();
        slot.process(input, output);
        if (before == "DryToWet")
        {
            for (int k = 0; k < EffectSlotDsp::blockFrames; ++k)
            {
                // Each frame closes 1/256 of the remaining distance to 1. The first step gives g =
                // 1/256, and 1 - g + g * g is about 0.996109.
                g = g + (1.0 - g) / 256.0;
                const float gain = static_cast<float>(g);
                // The gain acts twice: it ramps the effect's input and then mixes the effect
                // against the dry signal. As the bypass returns its input, the wet part is gain *
                // 1.
                const float expected = 1.0f + gain * (gain * 1.0f - 1.0f);
                ASSERT_FLOAT_EQ(output[static_cast<size_t>(2 * k)], expected) << "frame " << frames + k;
                if (frames + k == 0)
                    EXPECT_NEAR(output[0], 0.99610901f, 1e-7f) << "the first fade frame";
                if (!sawHalf && g >= 0.5)
                {
                    sawHalf = true;
                    EXPECT_NEAR(output[static_cast<size_t>(2 * k)], 1.0 - g + g * g, 1e-6);
                }
            }
            frames += EffectSlotDsp::blockFrames;
        }
        // Only changes are recorded, so a state that lasts many blocks appears once.
        if (states.empty() || states.back() != slot.dsp.getStateName())
            states.push_back(slot.dsp.getStateName());
    }
    EXPECT_EQ(states, (std::vector<std::string>{"DryToWet", "On"})) << "Off -> Init -> DryToWet in the first block";
    // 55 blocks of 64 frames.
    EXPECT_EQ(frames, 3520) << "the fade-in ends with block 55";
    EXPECT_EQ(output, input) << "on: the bypass copies";
    EXPECT_EQ(slot.dsp.getAcknowledgedCounter(), slot.params.changeCounter);

    // The effect at 0.75 of the input at g = 0.5: 1 - g + g^2.
    EXPECT_FLOAT_EQ(1.0f - 0.5f + 0.25f, 0.75f);
}

TEST(EffectSlotDsp, TheFadeOutReachesOffAfter3530FramesAndAcknowledges)
{
    Slot slot;
    Block input;
    input.fill(1.0f);
    Block output{};
    slot.setOn(true);
    while (std::string(slot.dsp.getStateName()) != "On")
        slot.process(input, output);
    slot.setOn(false);
    int blocks = 0;
    while (std::string(slot.dsp.getStateName()) != "Off" && blocks < 100)
    {
        slot.process(input, output);
        ++blocks;
        // Until the fade has ended the new counter must stay unacknowledged, since an early
        // acknowledgement would report the slot as finished while it still sounds.
        if (std::string(slot.dsp.getStateName()) != "Off")
            EXPECT_NE(slot.dsp.getAcknowledgedCounter(), slot.params.changeCounter);
    }
    EXPECT_EQ(blocks, 56);
    // The gain shrinks by 255/256 per frame, so this is the number of frames until it is down to
    // 1e-6. 3530 frames are 55.2 blocks, and the slot changes state at the 56th.
    const int framesNeeded = static_cast<int>(std::ceil(std::log(1e-6) / std::log(255.0 / 256.0)));
    EXPECT_EQ(framesNeeded, 3530);
    EXPECT_GT(blocks * 64, 3530 - 64);
    EXPECT_GE(blocks * 64, 3530);
    EXPECT_EQ(slot.dsp.getAcknowledgedCounter(), slot.params.changeCounter);
    // Exactly zero: the tiny remainder of the decay is dropped when the slot turns off.
    EXPECT_EQ(slot.dsp.getCrossFadeGain(), 0.0);
    EXPECT_EQ(slot.dsp.getBoundAlgorithmIndex(), -1) << "the algorithm is dropped";
}

TEST(EffectSlotDsp, SwitchingOffDuringTheFadeInFadesOutFromThere)
{
    Slot slot;
    Block input;
    input.fill(1.0f);
    Block output{};
    slot.setOn(true);
    // Stops at the first block end with at least half the gain, well before the fade-in is
    // complete.
    while (slot.dsp.getCrossFadeGain() < 0.5)
        slot.process(input, output);
    const double reached = slot.dsp.getCrossFadeGain();
    slot.setOn(false);
    slot.process(input, output);
    EXPECT_STREQ(slot.dsp.getStateName(), "WetToDry");
    // One block of 64 frames has faded down from the gain reached, a factor of about 0.78.
    // Starting again from full gain would be heard as a jump.
    EXPECT_NEAR(slot.dsp.getCrossFadeGain(), reached * std::pow(255.0 / 256.0, 64), 1e-12);
}

TEST(EffectSlotDsp, WithoutInputEveryStateIsSilent)
{
    Slot slot;
    slot.dsp.setInputPresent(false);
    Block input;
    input.fill(1.0f);
    Block output{};
    slot.setOn(true);
    for (int block = 0; block < 60; ++block)
    {
        // Filled with a non-zero value so that an output which the DSP leaves untouched fails the
        // test.
        output.fill(3.0f);
        slot.process(input, output);
        for (float sample : output)
            ASSERT_EQ(sample, 0.0f) << slot.dsp.getStateName();
    }
}

TEST(EffectSlotDsp, ACopyingStateMetersItsInputAsItsOutput)
{
    // Left and right peaks apart, the largest values negative.
    Block input = ramp(0.5f);
    // Samples are interleaved, so index 6 is left and index 9 is right. Both exceed the ramp's
    // 0.5, and being negative they show that the meter takes absolute values.
    input[6] = -0.875f;
    input[9] = -0.625f;
    Slot slot;
    Block output{};
    const auto expectPeaks = [&](float inL, float inR, float outL, float outR, const char* state)
    {
        EXPECT_EQ(slot.dsp.getInputPeakLeft(), inL) << state;
        EXPECT_EQ(slot.dsp.getInputPeakRight(), inR) << state;
        EXPECT_EQ(slot.dsp.getOutputPeakLeft(), outL) << state;
        EXPECT_EQ(slot.dsp.getOutputPeakRight(), outR) << state;
    };
    slot.process(input, output);
    EXPECT_STREQ(slot.dsp.getStateName(), "Off");
    EXPECT_EQ(output, input);
    expectPeaks(0.875f, 0.625f, 0.875f, 0.625f, "Off");

    slot.setOn(true);
    while (std::string(slot.dsp.getStateName()) != "On")
        slot.process(input, output);
    // One more block, processed wholly in "On"; the one before may still have metered the end of
    // the fade.
    slot.process(input, output);
    EXPECT_EQ(output, input);
    expectPeaks(0.875f, 0.625f, 0.875f, 0.625f, "On");

    // Without input the output is silent and meters so.
    slot.dsp.setInputPresent(false);
    // The slot is already on in the first round, so the change counter stays put; the second round
    // goes through the fade-out.
    for (bool on : {true, false})
    {
        slot.setOn(on);
        while (std::string(slot.dsp.getStateName()) != (on ? "On" : "Off"))
            slot.process(input, output);
        slot.process(input, output);
        EXPECT_EQ(output, Block{});
        expectPeaks(0.875f, 0.625f, 0.0f, 0.0f, on ? "On" : "Off");
    }
}

TEST(EffectSlotDsp, WorkingMemoryClearsIn136Blocks)
{
    const int32_t index = typeOf<WholeMemoryAlgorithm>();
    Slot slot(EffectSlotDsp::memoryWordsPerSlot);
    // Marks the two words behind the slot's memory as well, so that clearing too far is noticed.
    std::fill(slot.memory.begin(), slot.memory.end(), 0xFFFFFFFFu);
    slot.params.setAlgorithm(index);
    slot.setOn(true);
    Block input = ramp(1.0f);
    Block output{};
    int blocks = 0;
    // The limit of 200 ends the test if "Init" is never reached.
    while (std::string(slot.dsp.getStateName()) != "Init" && blocks < 200)
    {
        slot.process(input, output);
        EXPECT_EQ(output, input) << "clearing passes the input through";
        ++blocks;
    }
    EXPECT_EQ(blocks, 136);
    for (int32_t i = 0; i < EffectSlotDsp::memoryWordsPerSlot; ++i)
        ASSERT_EQ(slot.memory[static_cast<size_t>(i)], 0u) << "word " << i;
    EXPECT_EQ(slot.memory[static_cast<size_t>(EffectSlotDsp::memoryWordsPerSlot)], 0xFFFFFFFFu) << "not beyond";
    EXPECT_EQ(slot.dsp.getAlgorithmState().algorithmIndex, index);
}

TEST(EffectSlotDsp, AnAlgorithmTooLargeForTheSlotRunsAsTheBypassKeepingItsIndex)
{
    const int32_t index = typeOf<WholeMemoryAlgorithm>();
    // 16 words are far too few for the algorithm, so the slot cannot run it and takes the bypass
    // in its place.
    Slot slot(16);
    slot.params.setAlgorithm(index);
    slot.setOn(true);
    Block input = ramp(1.0f);
    Block output{};
    slot.process(input, output);
    EXPECT_STREQ(slot.dsp.getStateName(), "DryToWet") << "no memory to clear";
    // The state keeps the requested index while its algorithm pointer leads to the bypass. With
    // index 0 stored instead, the record would look like an algorithm change again in the next
    // block and the fade would start over.
    EXPECT_EQ(slot.dsp.getAlgorithmState().algorithmIndex, index);
    EXPECT_EQ(slot.dsp.getAlgorithmState().algorithm->getIndex(), 0);
    slot.process(input, output);
    EXPECT_STREQ(slot.dsp.getStateName(), "DryToWet") << "not restarted";
}

TEST(EffectChain, SlotsRunInOrderThroughThePingPongBuffers)
{
    GroupFixture f;
    EffectSlotManager& slots = f.slots();
    const Block input = ramp(1.0f);
    Block output{};
    EffectRackDsp rackDsp;

    // No slots and no EQ: a copy.
    EffectRackParams rack;
    rack.eqPosition = EffectRackParams::noEq;
    processEffectRack(rackDsp, &f.context, &slots, rack, input.data(), output.data());
    EXPECT_EQ(output, input);

    // Positions 1 and 3 empty, a slot past the slot count skipped.
    for (int s : {2, 5})
    {
        slots.getParams(s)->rackByte = 0;
        // The rack reads published records, so editing the parameters alone would not reach it.
        slots.publishParams(s);
        slots.getDsp(s)->activate(*slots.getParams(s));
    }
    // 255 marks an empty position. The last entry is one past the highest valid index and must be
    // skipped, not used to look up a record.
    rack.slotIndices = {2, 255, 5, static_cast<uint8_t>(slots.getNumSlots())};
    EffectChainBuffers buffers;
    buffers.rackInput = buffers.currentInput = input.data();
    buffers.rackOutput = buffers.currentOutput = output.data();
    processEffectChain(&f.context, &slots, rack.slotIndices.data(), buffers);
    // The buffers swap after each slot that runs: slot 2 reads the rack input and writes the
    // output, then slot 5 reads the output and writes the own block. The empty positions cause no
    // swap.
    EXPECT_EQ(buffers.currentInput, buffers.own) << "slot 2 wrote the output, slot 5 the own block";
    EXPECT_EQ(buffers.currentOutput, output.data());
    // Cleared so that the comparison cannot pass on what the previous run left. With two slots the
    // result ends in the own block and needs the final copy.
    output.fill(0.0f);
    processEffectRack(rackDsp, &f.context, &slots, rack, input.data(), output.data());
    EXPECT_EQ(output, input) << "the last block is copied to the output";
}

TEST(EffectSlotDsp, NothingIsAllocatedOver10000BlocksWithFadesAndAnAlgorithmChange)
{
    GroupFixture f;
    f.group.createChildrenAt(0, 1);
    f.setType(0, costlyType());
    f.group.activate(0);
    const uint8_t slot = f.effect(0).getProcessorSlot();
    size_t allocations = 0;
    // Even rounds switch on and odd ones off, except that round 5 changes the algorithm of the
    // effect that round 4 left on.
    for (int round = 0; round < 10; ++round)
    {
        if (round == 5)
        {
            // Another algorithm: the slot fades out, stops and starts the new one.
            f.setType(0, typeOf<WholeMemoryAlgorithm>());
        }
        else
            f.switchEffect(0, round % 2 == 0);
        // Created after the switch, so only allocations made during the 1000 blocks count, not
        // those of the change itself.
        TestSupport::AllocationCounter counter;
        // An inactive effect may have given its slot back and then reports 255; the slot it first
        // held is run instead, so the DSP is exercised in every block.
        for (int i = 0; i < 1000; ++i)
            f.blockWithDsp(f.effect(0).getProcessorSlot() != 255 ? f.effect(0).getProcessorSlot() : slot);
        allocations += counter.getCount();
    }
    EXPECT_EQ(allocations, 0u);
}
