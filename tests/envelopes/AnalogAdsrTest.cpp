/*
 * Drives one analog ADSR envelope block by block and checks its stages, its unclamped state and
 * its clamped output, along with presets, the stored form and the per-voice variation. Tests that
 * need a sounding voice use a fixture that ties lane 0 of a voice vector to a note and places the
 * envelope's parameter block in its own memory. They set parameters, start the voice, run blocks
 * and then retrigger or release it. One block is one tick, 750 to the second, so a time of 10 ms
 * lasts 7.5 blocks. The other tests read settings or seed variation values directly, without
 * running a block.
 */
#include "Bank/VoiceVariationSettings.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/ProgramPatchBase.h"
#include "Performance/Programs/Voice.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "SubRate/Components/Modulator/EG/AnalogAdsr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Calypter;

namespace
{

using Adsr = AnalogAdsrSubRateParams;

/** An analog ADSR playing lane 0 of a voice vector whose lane 0 has a note. */
struct Voice0
{
    // The note record is attached first, so lane 0 has its note before a test starts the voice.
    // The parameter block is built inside memory, which therefore has to outlive it.
    Voice0()
    {
        voices->getVoice(0).setNoteRecord(&record);
        block = static_cast<Adsr*>(adsr.createSubRateParams(memory));
    }
    ~Voice0()
    {
        // The block lives in memory and was not allocated on its own, so its destructor is called
        // by hand and nothing is deleted.
        block->~Adsr();
        // record is declared after voices and so is destroyed before it; the lane must let go of
        // the pointer first.
        voices->getVoice(0).setNoteRecord(nullptr);
    }

    void start() { adsr.startVoice(voices.get(), *block, 0); }
    void run(int blocks = 1)
    {
        for (int i = 0; i < blocks; ++i)
            adsr.processSubRateBlock(voices.get(), *block, {-1, 0, 0, 0});
    }
    // The unclamped value, which overshoot can take above 1, whereas output() stays at 1
    // meanwhile.
    double state() const { return block->state[0]; }
    float output() const { return block->outputValue()[0]; }
    int32_t stage() const { return block->stage[0]; }

    // Declared first because the voice vector is built from it and must be gone before the context
    // is.
    EngineContext context;
    std::unique_ptr<SoundingVoiceVector> voices = std::make_unique<SoundingVoiceVector>(context, 0);
    VoiceNoteRecord record;
    AnalogAdsr adsr{nullptr, true};
    ModulatorBlockMemory memory;
    Adsr* block = nullptr;
};

/** A patch with "Voice Variation". */
class VaryingPatch : public ProgramPatchBase
{
public:
    VoiceVariationSettings* getVoiceVariationSettings() const override { return &settings; }
    // Mutable because the const getter above hands out a non-const pointer to it.
    mutable VoiceVariationSettings settings;
};

} // namespace

TEST(AnalogAdsrTest, OvershootKeepsTheOutputAtOneWhileTheStateIsAbove)
{
    Voice0 voice;
    set(voice.adsr.getAttackOvershoot(), 20);
    set(voice.adsr.getAttackTime(), 20);
    set(voice.adsr.getHoldTime(), 30);
    set(voice.adsr.getDecayTime(), 200);
    set(voice.adsr.getSustainLevel(), 50);
    voice.start();
    EXPECT_EQ(voice.stage(), Adsr::attack);
    bool wasAbove = false;
    bool cameBack = false;
    for (int i = 0; i < 400; ++i)
    {
        voice.run();
        // An overshoot of 20 percent puts the attack's target at 1.2; the small margin allows for
        // rounding.
        ASSERT_LE(voice.state(), 1.2 + 1e-6);
        if (voice.state() > 1.0)
        {
            wasAbove = true;
            ASSERT_EQ(voice.output(), 1.0f) << "block " << i;
        }
        else if (wasAbove)
        {
            // Set only after the state has been above 1, so the rise of the attack below 1 is not
            // mistaken for the return.
            cameBack = true;
            EXPECT_EQ(voice.stage(), Adsr::decay);
            EXPECT_LT(voice.output(), 1.0f);
            break;
        }
    }
    EXPECT_TRUE(wasAbove);
    EXPECT_TRUE(cameBack);
    // About 2.7 s, far beyond the 200 ms decay. The sustain has no stage of its own here: the
    // voice stays in decay at 0.5.
    voice.run(2000);
    EXPECT_EQ(voice.stage(), Adsr::decay) << "it sustains while the key is held";
    EXPECT_NEAR(voice.output(), 0.5f, 1e-3f);
}

TEST(AnalogAdsrTest, WithoutHoldTheDecayStartsWhereTheAttackArrives)
{
    Voice0 voice;
    set(voice.adsr.getAttackTime(), 10);
    set(voice.adsr.getSustainLevel(), 30);
    voice.start();
    int blocks = 0;
    // The limit ends the loop if the attack never arrives, and the checks below then fail instead
    // of the test hanging.
    while (voice.state() < 1.0 && blocks < 1000)
    {
        voice.run();
        ++blocks;
        ASSERT_NE(voice.stage(), Adsr::hold) << blocks;
    }
    EXPECT_EQ(voice.state(), 1.0) << "the state never passes its target";
    EXPECT_EQ(voice.stage(), Adsr::decay) << "in the block where the attack arrived";
    EXPECT_GE(blocks, 6);
    EXPECT_LE(blocks, 9) << "10 ms are 7.5 ticks";
}

TEST(AnalogAdsrTest, ANoteOffDuringTheDelayReleasesFromThePresentValue)
{
    Voice0 voice;
    set(voice.adsr.getAttackTime(), 1);
    set(voice.adsr.getDecayTime(), 1);
    set(voice.adsr.getSustainLevel(), 60);
    set(voice.adsr.getReleaseTime(), 500);
    voice.start();
    // Attack and decay of 1 ms each are shorter than a block, so 50 blocks are ample to reach the
    // sustain level of 0.6.
    voice.run(50);
    ASSERT_NEAR(voice.output(), 0.6f, 1e-4f);

    // A new note after a delay: the sustain goes on while the delay runs.
    set(voice.adsr.getDelayTime(), 200);
    voice.adsr.retriggerVoice(*voice.voices, 0, *voice.block, false);
    EXPECT_GT(voice.block->delayTimer[0], 0.0f);
    // The delay of 200 ms lasts about 150 blocks, so after 3 it is still running and the old
    // sustain must be heard.
    voice.run(3);
    EXPECT_EQ(voice.stage(), Adsr::decay);
    const float present = voice.output();
    voice.adsr.releaseVoice(*voice.voices, 0, *voice.block);
    voice.run();
    EXPECT_EQ(voice.stage(), Adsr::release);
    EXPECT_EQ(voice.block->delayTimer[0], 0.0f) << "the delay is cancelled";
    EXPECT_LT(voice.output(), present);
    // A release of 500 ms spans 375 blocks, so one block may lower the value only a little. A
    // restart from 0 would fall below this bound.
    EXPECT_GT(voice.output(), present - 0.05f) << "from the present value, no restart";

    // A freshly started voice released in its delay stays at its value and releases.
    Voice0 fresh;
    set(fresh.adsr.getDelayTime(), 200);
    fresh.start();
    EXPECT_EQ(fresh.stage(), Adsr::idle);
    fresh.run(2);
    fresh.adsr.releaseVoice(*fresh.voices, 0, *fresh.block);
    fresh.run(2);
    EXPECT_EQ(fresh.stage(), Adsr::release);
    EXPECT_EQ(fresh.block->delayTimer[0], 0.0f);
    // The attack never began, so the value to release from is still 0.
    EXPECT_EQ(fresh.output(), 0.0f);
}

TEST(AnalogAdsrTest, PresetsChooseTheCurvesAndTheirEnablement)
{
    EXPECT_EQ(Adsr::coefficientOf(0.0f), 40.0f);
    EXPECT_NEAR(Adsr::coefficientOf(1.0f), 1.0f, 1e-6f) << "1 / (2 - 1)";
    // The end of the range is exactly 0, not the 1/1023 that the formula 1 / (2^10 - 1) would
    // give.
    EXPECT_EQ(Adsr::coefficientOf(10.0f), 0.0f);
    // 0.05 lies halfway between curve 0 with 40 and curve 0.1 with about 13.93, and interpolating
    // in a straight line gives about 26.97.
    EXPECT_NEAR(Adsr::coefficientOf(0.05f), 0.5f * (40.0f + 1.0f / (std::exp2(0.1f) - 1.0f)), 1e-4f);

    AnalogAdsr adsr(nullptr, true);
    Adsr block;
    AnalogAdsrSettings settings;
    set(adsr.getPreset(), AnalogAdsr::presetLinear);
    // The settings are a snapshot, so they have to be read again after each change of a parameter.
    // No voice vector is needed for the curves.
    adsr.readSettings(nullptr, block, settings);
    for (int32_t stage : {Adsr::attack, Adsr::decay, Adsr::release})
        EXPECT_EQ(block.coefficientFor(0, stage, false, settings), 40.0f) << stage;
    set(adsr.getPreset(), AnalogAdsr::presetBrellEG1);
    adsr.readSettings(nullptr, block, settings);
    EXPECT_EQ(block.coefficientFor(0, Adsr::release, false, settings), 0.001f) << "floored";
    EXPECT_EQ(block.coefficientFor(0, Adsr::decay, true, settings), 0.0f) << "a sustaining decay";

    IntParameter* curves[] = {&adsr.getAttackCurve(), &adsr.getDecayCurve(), &adsr.getReleaseCurve()};
    for (IntParameter* curve : curves)
        EXPECT_FALSE(curve->isEnabled());
    set(adsr.getPreset(), AnalogAdsr::presetCustom);
    for (IntParameter* curve : curves)
        EXPECT_TRUE(curve->isEnabled());
    set(adsr.getAttackCurve(), 25);
    adsr.readSettings(nullptr, block, settings);
    // Curves are stored in tenths: 25 reads as 2.5.
    EXPECT_FLOAT_EQ(settings.attackCurve[1], 2.5f);

    // A stored preset number without a preset reads as "Custom"; a missing
    // "Start From" as "Current Value".
    set(adsr.getPreset(), AnalogAdsr::presetPro);
    set(adsr.getStartFrom(), 0);
    // Only the preset is put into this message. The envelope held other values for both parameters
    // before, so the results below can come only from the read.
    AnalogAdsr::Message message;
    message.mutable_preset()->set_value(2);
    adsr.readFromMessage(message);
    EXPECT_EQ(adsr.getPreset().getStoredValue(), AnalogAdsr::presetCustom);
    for (IntParameter* curve : curves)
        EXPECT_TRUE(curve->isEnabled());
    EXPECT_EQ(adsr.getStartFrom().getStoredValue(), 1);

    // Round trip of the stored form.
    set(adsr.getPreset(), AnalogAdsr::presetLinear);
    set(adsr.getHoldTime(), 1500);
    set(adsr.getReleaseLevel(), -20);
    AnalogAdsr::Message written;
    adsr.writeToMessage(written);
    // The literal number pins the stored form: if the presets were renumbered, data already saved
    // would load as a different preset.
    EXPECT_EQ(written.preset().value(), 8);
    AnalogAdsr copy(nullptr, true);
    copy.readFromMessage(written);
    EXPECT_EQ(copy.getPreset().getStoredValue(), AnalogAdsr::presetLinear);
    EXPECT_EQ(copy.getHoldTime().getStoredValue(), 1500);
    EXPECT_EQ(copy.getReleaseLevel().getStoredValue(), -20);
}

TEST(AnalogAdsrTest, LoopRepeatsWhileTheKeyIsHeld)
{
    Voice0 voice;
    set(voice.adsr.getLoop(), 1);
    set(voice.adsr.getAttackTime(), 5);
    set(voice.adsr.getDecayTime(), 5);
    set(voice.adsr.getReleaseTime(), 5);
    set(voice.adsr.getSustainLevel(), 50);
    voice.start();
    int attacks = 0;
    int32_t last = voice.stage();
    for (int i = 0; i < 300; ++i)
    {
        voice.run();
        // Counts entries into the attack, not blocks spent in it. The attack that start() began is
        // not counted, so each count is a restart.
        if (voice.stage() == Adsr::attack && last != Adsr::attack)
            ++attacks;
        last = voice.stage();
    }
    // Three phases of 5 ms take about 11 blocks, so 300 blocks leave ample room for 3 restarts.
    EXPECT_GE(attacks, 3) << "restarts from the release level";
    voice.adsr.releaseVoice(*voice.voices, 0, *voice.block);
    voice.run(300);
    EXPECT_EQ(voice.stage(), Adsr::release) << "after the key the cycle ends at the release level";
    EXPECT_EQ(voice.output(), 0.0f);
}

TEST(AnalogAdsrTest, VariationValuesComeFromTheVoiceKeyAndTheSlot)
{
    Adsr block;
    // Lanes 0 and 1 get the same voice key and slot and must agree; lane 2 differs only in the
    // key.
    block.seedVariation(0, 17, 3);
    block.seedVariation(1, 17, 3);
    block.seedVariation(2, 18, 3);
    for (size_t k = 0; k < 5; ++k)
    {
        EXPECT_EQ(block.variation[k][0], block.variation[k][1]);
        EXPECT_GE(block.variation[k][0], -0.95f);
        EXPECT_LE(block.variation[k][0], 0.92f);
    }
    EXPECT_NE(block.variation[0][0], block.variation[0][2]);
    float lowest = 1.0f;
    float highest = -1.0f;
    // Goes through every value a hash byte can have, so the extremes found are the true ends of
    // the range.
    for (int hash = 0; hash < 256; ++hash)
    {
        lowest = std::min(lowest, Adsr::variationOf(static_cast<uint8_t>(hash)));
        highest = std::max(highest, Adsr::variationOf(static_cast<uint8_t>(hash)));
    }
    EXPECT_NEAR(lowest, -0.95f, 1e-6f);
    EXPECT_NEAR(highest, 0.92f, 1e-6f);
}

TEST(AnalogAdsrTest, TheVoiceVariationStretchesTheTimes)
{
    Voice0 voice;
    set(voice.adsr.getAttackTime(), 1000);
    set(voice.adsr.getReleaseTime(), 500);
    // Gives lane 0 its variation values, which both reads below then share. Only settings are read
    // here, so the voice is never started.
    voice.adsr.initVoice(*voice.voices, 0, *voice.block, 2);
    AnalogAdsrSettings plain;
    voice.adsr.readSettings(voice.voices.get(), *voice.block, plain);
    EXPECT_FLOAT_EQ(plain.seconds[Adsr::attackTime][0], 1.0f) << "a patch without variation settings";

    VaryingPatch patch;
    set(patch.settings.getMaster(), 50);
    set(patch.settings.getEnvelope(), 80);
    voice.voices->setPatch(&patch);
    // The two amounts multiply: 50 percent of 80 percent is 0.4.
    EXPECT_FLOAT_EQ(voice.voices->getEnvelopeVariation()[0], 0.4f);
    AnalogAdsrSettings varied;
    voice.adsr.readSettings(voice.voices.get(), *voice.block, varied);
    const float r2 = voice.block->variation[Adsr::attackTime][0];
    const float r5 = voice.block->variation[Adsr::releaseTime][0];
    // With a value of 0 the next check would pass even if nothing were stretched.
    EXPECT_NE(r2, 0.0f);
    // The largest variation value, 0.92, would lengthen the 1 s attack to 1 + 0.2 * 0.4 * 0.92 =
    // 1.0736 s.
    EXPECT_FLOAT_EQ(varied.seconds[Adsr::attackTime][0], 1.0f + 0.2f * 0.4f * r2);
    EXPECT_FLOAT_EQ(varied.seconds[Adsr::releaseTime][0], 0.5f * (1.0f + 0.2f * 0.4f * r5));
    // patch is destroyed before the fixture, so the voice vector must drop its pointer now.
    voice.voices->setPatch(nullptr);
}
