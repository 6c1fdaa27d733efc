// The piano voice components: the una-corda oscillator, the damper noises
// over a test bank, the filter law and the two amplitude envelopes with the
// voice engine's lane record.
#include "../performance/Oscillators/PcmOscHarness.h"

#include "../support/AllocationCounter.h"
#include "../support/DirectValue.h"

#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Performance/Notes/ChannelValuesBase.h"
#include "Performance/Oscillators/TqpDamperNoiseOsc.h"
#include "Performance/Oscillators/TqpOsc.h"
#include "SubRate/Components/Filter/TQPFilter/TQPFilter.h"
#include "SubRate/Components/Modulator/EG/TqpAmpEG.h"
#include "Utility/SampleScrambleMask.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;
using TestSupport::setInt;
using VoiceTest::PcmOscHarness;

namespace
{

using Stage = EGSubRateParams::Stage;
// Lane masks are integers per lane: -1 has all bits set and selects the lane, 0 leaves it out.
constexpr FourInts allLanes = {-1, -1, -1, -1};

/** Points layer 0 of set at a multisample of the harness bank. */
MultiSampleSetVelocityZone& useMultiSample(MultiSampleSet& set, uint32_t index)
{
    // Resizing creates the layer that getZone(0) then returns. Callers put the oscillator into the
    // harness tree before they come here, and the layer refers to its multisample by UUID, not by
    // pointer.
    set.getLayers().resize(1);
    auto& zone = *dynamic_cast<MultiSampleSetVelocityZone*>(set.getZone(0));
    zone.getMultiSampleParameter().setValue(ParameterValue(VoiceTest::multiSampleUuid(0, 1, index)),
                                            Object::ChangedInternallyDirect);
    return zone;
}

/** A record of voices that carries only the voice engine's lane record. */
class LaneData : public ModulationSourceData
{
public:
    // Lets a test hand damper, flag and modifier values straight to an envelope, without a
    // sounding voice behind them.
    const AmpVoiceLanes* getAmpVoiceLanes() const override { return &lanes; }
    AmpVoiceLanes lanes;
};

/** An envelope with its block. */
template <class E>
struct Envelope
{
    // The block is created with the memory member, so memory has to outlive it. The destructor
    // therefore ends the block by an explicit call, not by delete, and the members go after that.
    Envelope() : eg(nullptr, "Amp EG", 1) { block = static_cast<EGSubRateParams*>(eg.createSubRateParams(memory)); }
    ~Envelope() { block->~EGSubRateParams(); }

    // One call advances all four lanes by one block. A test that waits for one lane moves the
    // others along too.
    void run(const ModulationSourceData* data) { eg.processSubRateBlock(data, *block, allLanes); }
    /** Blocks until the lane leaves the stage it is in; the outputs seen on the way. */
    int runOutOfStage(const ModulationSourceData* data, int lane, float& lowest, float& highest)
    {
        const auto i = static_cast<size_t>(lane);
        // The stage is remembered once, and the loop ends at the first block that shows another
        // one. That last block is counted, and its output is part of lowest and highest.
        const int32_t stage = block->stage[i];
        int blocks = 0;
        lowest = highest = block->outputValue()[i];
        // The limit ends the loop for a stage that does not end by itself, such as a sustain. The
        // method then returns 100000, which fails a comparison with an expected length.
        while (block->stage[i] == stage && blocks < 100000)
        {
            run(data);
            ++blocks;
            lowest = std::min(lowest, block->outputValue()[i]);
            highest = std::max(highest, block->outputValue()[i]);
        }
        return blocks;
    }

    E eg;
    ModulatorBlockMemory memory;
    EGSubRateParams* block = nullptr;
};

void pedal(ChannelValuesBase& channel, uint8_t value)
{
    // A MIDI control change on the first channel: status 0xB0, controller 64 for the damper pedal,
    // then its value from 0 to 127.
    const uint8_t bytes[3] = {0xB0, 64, value};
    channel.processMidiMessage(0, bytes, 3);
}

} // namespace

// --- Piano oscillator -----------------------------------------------------------------

TEST(TqpOscTest, TheUnaCordaSetIsStoredInTheAlternateField)
{
    TqpOsc osc("Piano Osc");
    EXPECT_EQ(osc.getName(), "Piano Osc");
    ASSERT_EQ(osc.getNumChildren(), 4);
    EXPECT_EQ(osc.getChild(3)->getName(), "Una Corda MultiSample Set");
    // The oscillator has no message type of its own. It is stored as a PcmOsc, with the second set
    // in that message's alternate field.
    EXPECT_EQ(osc.getStorageTypeName(), "ZarvProtocolMessage.PcmOsc");

    // An empty una-corda set is still written, and reads back empty.
    PcmOsc::Message empty;
    osc.writeToMessage(empty);
    EXPECT_TRUE(empty.has_alternate_multi_sample_set());
    EXPECT_EQ(empty.alternate_multi_sample_set().velocity_zone_size(), 0);
    TqpOsc copy("Copy");
    // The copy starts with two layers, so an empty result proves that reading cleared them and did
    // not just leave a new set as it was.
    copy.getUnaCordaSet().getLayers().resize(2);
    ASSERT_TRUE(copy.readFromBuffer(empty.SerializeAsString()));
    EXPECT_EQ(copy.getUnaCordaSet().getLayers().getNumChildren(), 0);

    // Both sets go through one message; a message without the field empties the set.
    PcmOsc::Message message;
    // One zone in the main set and two in the other, so sets swapped on reading would show up in
    // the counts.
    message.mutable_multi_sample_set()->add_velocity_zone();
    message.mutable_alternate_multi_sample_set()->set_name("Soft");
    message.mutable_alternate_multi_sample_set()->add_velocity_zone();
    message.mutable_alternate_multi_sample_set()->add_velocity_zone();
    ASSERT_TRUE(osc.readFromBuffer(message.SerializeAsString()));
    EXPECT_EQ(osc.getMultiSampleSet().getLayers().getNumChildren(), 1);
    EXPECT_EQ(osc.getUnaCordaSet().getLayers().getNumChildren(), 2);
    PcmOsc::Message written;
    osc.writeToMessage(written);
    EXPECT_EQ(written.alternate_multi_sample_set().name(), "Soft");
    EXPECT_EQ(written.alternate_multi_sample_set().velocity_zone_size(), 2);
    message.clear_alternate_multi_sample_set();
    osc.readFromMessage(message);
    EXPECT_EQ(osc.getUnaCordaSet().getLayers().getNumChildren(), 0);
}

TEST(TqpOscTest, LanesWithTheUnaCordaFlagPlayTheUnaCordaSet)
{
    PcmOscHarness h;
    auto* osc = new TqpOsc("Piano Osc");
    h.tree.appendChild(osc);
    // The two sets get different samples, so that the zone or the loop state of a started voice
    // tells which set was used.
    useMultiSample(osc->getMultiSampleSet(), VoiceTest::wholeZone);
    useMultiSample(osc->getUnaCordaSet(), VoiceTest::looped);
    PcmOscVectorState state;
    // The choice is made per lane from the state's flag. Setting it for lane 1 must not move lane
    // 0, which is asked again below.
    EXPECT_EQ(osc->getVoiceZone(state, 1), osc->getMultiSampleSet().getZone(0));
    state.unaCorda[1] = 1;
    EXPECT_EQ(osc->getVoiceZone(state, 1), osc->getUnaCordaSet().getZone(0));
    EXPECT_EQ(osc->getVoiceZone(state, 0), osc->getMultiSampleSet().getZone(0));

    // A started lane plays the set its flag picks.
    h.state.unaCorda[2] = 1;
    // The zone index alone does not name a set: both sets have a layer 0, and the flag decides
    // which of the two this index refers to.
    h.state.zoneIndex[2] = 0;
    h.state.velocity[2] = 100;
    h.vector->setLaneNote(2, 69, 100);
    ASSERT_TRUE(osc->startVoice(h.voice(2), h.state, h.render, 69.0f, 1.0f));
    EXPECT_EQ(h.render.oneShot[2], 0) << "the looped sample of the una-corda set";
    osc->stopVoice(*h.vector, h.state, h.render, 2);
}

TEST(TqpOscTest, AcquiringTwiceAcquiresOnceAndReleaseFollowsIt)
{
    PcmOscHarness h;
    auto* osc = new TqpOsc("Piano Osc");
    h.tree.appendChild(osc);
    MultiSampleSetVelocityZone& main = useMultiSample(osc->getMultiSampleSet(), VoiceTest::wholeZone);
    const SampleBase& sample = *h.bank->getSample(0);
    // The counts below depend on this: the zone has to be one that keeps its sample starts cached
    // for an acquire to reach it.
    ASSERT_TRUE(main.keepsSampleStartsCached());

    osc->releaseSampleStarts();
    EXPECT_EQ(main.getNumAcquisitions(), 0) << "a release without an acquire does nothing";

    // An empty una-corda set: the main set alone acquires, once.
    osc->acquireSampleStarts(nullptr, false);
    // The oscillator remembers that it holds the starts, so the second call adds nothing. If it
    // counted calls, one release would leave the sample referenced.
    osc->acquireSampleStarts(nullptr, false);
    EXPECT_TRUE(osc->holdsSampleStarts());
    EXPECT_EQ(main.getNumAcquisitions(), 1);
    EXPECT_EQ(VoiceTest::referencesAt(sample, 0), 1);
    osc->releaseSampleStarts();
    // The second release finds nothing held and must not take the counts below 0.
    osc->releaseSampleStarts();
    EXPECT_FALSE(osc->holdsSampleStarts());
    EXPECT_EQ(main.getNumAcquisitions(), 0);
    EXPECT_EQ(VoiceTest::referencesAt(sample, 0), 0);

    // With a una-corda layer on the same multisample both sets take one each.
    MultiSampleSetVelocityZone& soft = useMultiSample(osc->getUnaCordaSet(), VoiceTest::wholeZone);
    osc->acquireSampleStarts(nullptr, false);
    EXPECT_EQ(main.getNumAcquisitions(), 1);
    EXPECT_EQ(soft.getNumAcquisitions(), 1);
    // References are counted per zone, not per sample: main and soft each add one to the same
    // start. One release of the oscillator gives both back.
    EXPECT_EQ(VoiceTest::referencesAt(sample, 0), 2);
    osc->releaseSampleStarts();
    EXPECT_EQ(VoiceTest::referencesAt(sample, 0), 0);
}

// --- Damper noises -------------------------------------------------------------------

TEST(TqpDamperNoiseOscTest, OnlyTheCrossingsOfTheDownValueStartNoises)
{
    PcmOscHarness h;
    auto* noise = new TqpDamperNoiseOsc();
    h.tree.appendChild(noise);
    ASSERT_EQ(noise->getNumChildren(), 2);
    EXPECT_EQ(noise->getChild(0)->getName(), "MultiSample Set On");
    EXPECT_EQ(noise->getChild(1)->getName(), "MultiSample Set Off");
    // Each set answers exactly one pedal speed: 21 going down, 65 coming up.
    MultiSampleSetVelocityZone& down = useMultiSample(noise->getSet(0), VoiceTest::wholeZone);
    MultiSampleSetVelocityZone& up = useMultiSample(noise->getSet(1), VoiceTest::wholeZone);
    // With bottom equal to top, a layer answers a single speed. A wrong speed therefore finds no
    // layer and leaves the record without a noise, which the loop below would report.
    for (auto [zone, speed] : {std::pair{&down, 21}, std::pair{&up, 65}})
    {
        setInt(zone->getVelocityZone().getBottom(), speed);
        setInt(zone->getVelocityZone().getTop(), speed);
    }
    // A level other than the 100 of the down set, so the expected gains also show which set's
    // level was used.
    setInt(up.getLevel(), 50);

    ChannelValuesBase channel;
    // Takes the channel's present pedal position as the start, so the first move is measured from
    // there.
    noise->initPedalState(channel);
    EXPECT_FALSE(noise->isPedalDown());
    const struct
    {
        uint8_t value;
        int32_t kind;
        float gain;
    } moves[] = {{79, TqpDamperNoiseOsc::noNoise, 0.0f},
                 {100, TqpDamperNoiseOsc::downNoise, 0.8f * 100 * 0.0005f},
                 {85, TqpDamperNoiseOsc::noNoise, 0.0f},
                 {20, TqpDamperNoiseOsc::upNoise, 0.4f * 50 * 0.0005f}};
    // The speed is the distance between two pedal values and the border lies at 80. From 79 to 100
    // the pedal crosses it with speed 21, and from 85 to 20 with speed 65. The move from 100 to 85
    // stays above it and is silent.
    for (const auto& move : moves)
    {
        pedal(channel, move.value);
        // A new record for each move, so that a silent move cannot pass or fail on what an earlier
        // one left behind.
        TqpDamperNoiseOsc::StartRecord record;
        noise->onDamperChange(channel, record, 0.8f, 0.4f);
        EXPECT_EQ(record.kind, move.kind) << int(move.value);
        // The last value follows silent moves too. Had it stayed at 100 instead of 85, the last
        // move would have speed 80 and find no layer.
        EXPECT_EQ(noise->getLastPedalValue(), move.value);
        EXPECT_EQ(noise->isPedalDown(), move.value >= 80);
        if (move.kind == TqpDamperNoiseOsc::noNoise)
            continue;
        EXPECT_NE(record.data, nullptr);
        EXPECT_EQ(record.framesAvailable, 64);
        EXPECT_EQ(record.channels, 1);
        EXPECT_EQ(record.encoded, 0);
        // The gain is the caller's factor times the layer's level times 0.0005: 0.8 * 100 * 0.0005
        // = 0.04 going down and 0.4 * 50 * 0.0005 = 0.01 coming up.
        EXPECT_FLOAT_EQ(record.gain, move.gain);
    }

    // A speed no layer takes leaves the record at kind 0; so does a reset.
    TqpDamperNoiseOsc::StartRecord record;
    // The flag picks the set, false for the one that answers the pedal coming up. Speed 64 misses
    // its only speed, 65, by one.
    noise->startDamperNoise(record, false, 64, 1.0f);
    EXPECT_EQ(record.kind, TqpDamperNoiseOsc::noNoise);
    EXPECT_EQ(record.data, nullptr);
    noise->startDamperNoise(record, true, 21, 1.0f);
    ASSERT_EQ(record.kind, TqpDamperNoiseOsc::downNoise);
    pedal(channel, 127);
    // A reset takes over the pedal's position without a noise, although the move to 127 crosses
    // the border, and it clears the noise started just before.
    noise->resetPedalState(channel, record);
    EXPECT_EQ(record.kind, TqpDamperNoiseOsc::noNoise);
    EXPECT_EQ(record.data, nullptr);
    EXPECT_TRUE(noise->isPedalDown());
    EXPECT_EQ(noise->getLastPedalValue(), 127);
}

TEST(TqpDamperNoiseOscTest, EncodedScrambledAndStoredNoises)
{
    // The mask is set before the harness builds its bank and goes back to 0 only after the inner
    // scope has destroyed that bank, so the bank lives under one mask throughout.
    setSampleScrambleMask(0x1234);
    {
        PcmOscHarness h;
        auto* noise = new TqpDamperNoiseOsc();
        h.tree.appendChild(noise);
        // The down set gets an unencoded sample and the up set an encoded stereo one, so the two
        // starts below take the two different paths.
        useMultiSample(noise->getSet(0), VoiceTest::wholeZone);
        useMultiSample(noise->getSet(1), VoiceTest::stereo);

        TqpDamperNoiseOsc::StartRecord record;
        noise->startDamperNoise(record, true, 30, 1.0f);
        ASSERT_EQ(record.kind, TqpDamperNoiseOsc::downNoise);
        EXPECT_EQ(record.scrambleMask, 0x1234) << "unencoded data of a scrambled bank";

        // The record is used again on purpose: the mask left by the first start must be replaced
        // by 0, or encoded data would be unmasked by mistake.
        noise->startDamperNoise(record, false, 30, 1.0f);
        ASSERT_EQ(record.kind, TqpDamperNoiseOsc::upNoise);
        EXPECT_EQ(record.channels, 2);
        EXPECT_EQ(record.encoded, 1);
        EXPECT_EQ(record.scrambleMask, 0) << "encoded data is never masked";
        // 100 * 0.0005 * 0.5 = 0.025, where 0.5 is the scale of the sample's first channel.
        EXPECT_FLOAT_EQ(record.gain, 100 * 0.0005f * 0.5f) << "times the channel-0 scale";
        const SampleBase& sample = *h.bank->getMultiSample(VoiceTest::stereo)->findKeyZone(64)->getSample();
        // Encoded data needs two state values per channel to start from. The record carries one
        // pair from the data source and one pair for frame 0 of the sample, and both must match
        // what the sample itself reports.
        for (int32_t channel = 0; channel < 2; ++channel)
        {
            const auto c = static_cast<size_t>(channel);
            int16_t first = 0;
            int16_t second = 0;
            sample.getDataSource()->getChannelState(channel, first, second);
            EXPECT_EQ(record.sourceState0[c], first);
            EXPECT_EQ(record.sourceState1[c], second);
            sample.getStartState(0, channel, first, second);
            EXPECT_EQ(record.sampleState0[c], first);
            EXPECT_EQ(record.sampleState1[c], second);
        }
        // Fixed values, so that the comparison above cannot pass merely because both sides are 0.
        EXPECT_EQ(record.sourceState0[0], 3);
        EXPECT_EQ(record.sourceState1[1], 6);

        // The two sets are stored in their fields; absent fields empty them.
        TqpDamperNoiseOsc::Message message;
        noise->writeToMessage(message);
        EXPECT_EQ(message.multi_sample_set_on().velocity_zone_size(), 1);
        EXPECT_EQ(message.multi_sample_set_off().velocity_zone_size(), 1);
        // Only one field is removed: its set must become empty while the other keeps its layer.
        message.clear_multi_sample_set_on();
        noise->readFromMessage(message);
        EXPECT_EQ(noise->getSet(0).getLayers().getNumChildren(), 0);
        EXPECT_EQ(noise->getSet(1).getLayers().getNumChildren(), 1);
    }
    setSampleScrambleMask(0);
}

// --- Filter --------------------------------------------------------------------------------

TEST(TQPFilterTest, ThePushMovesTheCutoffTowardItsEnd)
{
    TQPFilter filter;
    ASSERT_EQ(filter.getNumChildren(), 1);
    EXPECT_EQ(filter.getChild(0)->getName(), "Filter Cutoff");
    EXPECT_EQ(filter.getCutoffParameter().getStoredValue(), 100);

    setInt(filter.getCutoffParameter(), 80);
    const FourFloats s = {0.5f, 0.5f, 0.5f, 1.0f};
    // The base is (0.6 + 0.4 * s) * cutoff, here 0.8 * 0.8 = 0.64. With s at 0 the filter would
    // still keep 60 percent of the cutoff.
    const float b = (0.6f + 0.4f * 0.5f) * 0.8f;
    FourFloats out{};
    // A positive push moves c from b toward 1, a negative one toward 0, each by its share of the
    // distance left. The result is 1 - c * c, so a higher c gives a smaller coefficient.
    filter.computeCoefficients(nullptr, out, s, {0.0f, 1.0f, -1.0f, 0.0f});
    EXPECT_FLOAT_EQ(out[0], 1.0f - b * b) << "push 0 keeps c = b";
    EXPECT_FLOAT_EQ(out[1], 0.0f) << "push 1: c = 1";
    EXPECT_FLOAT_EQ(out[2], 1.0f) << "push -1: c = 0";
    EXPECT_FLOAT_EQ(out[3], 1.0f - 0.64f) << "s = 1 gives b = the cutoff";
    // Half a push up gives 0.64 + 0.5 * 0.36 = 0.82, half a push down 0.64 - 0.5 * 0.64 = 0.32.
    EXPECT_FLOAT_EQ(TQPFilter::coefficient(0.8f, 0.5f, 0.5f), 1.0f - 0.82f * 0.82f);
    EXPECT_FLOAT_EQ(TQPFilter::coefficient(0.8f, 0.5f, -0.5f), 1.0f - 0.32f * 0.32f);

    // 9 lies outside the range of the results, so it marks the lanes that must not be written.
    // Lane 3 has mask 1, which shows that a mask need not be -1 to select its lane.
    FourFloats masked = {9.0f, 9.0f, 9.0f, 9.0f};
    filter.computeCoefficientsMasked(nullptr, masked, s, fourFloats(1.0f), {0, -1, 0, 1});
    EXPECT_EQ(masked, (FourFloats{9.0f, 0.0f, 9.0f, 0.0f}));
    FourFloats single = {9.0f, 9.0f, 9.0f, 9.0f};
    filter.computeCoefficientLane(nullptr, 2, single, s, -1.0f);
    EXPECT_EQ(single, (FourFloats{9.0f, 9.0f, 1.0f, 9.0f}));

    TQPFilter::Message message;
    filter.writeToMessage(message);
    EXPECT_FLOAT_EQ(message.filter_cutoff_percent().value(), 80.0f);
    // A new filter starts at 100, but a message without the field gives 0. Reading does not fall
    // back to the constructor's value.
    filter.readFromMessage(TQPFilter::Message());
    EXPECT_EQ(filter.getCutoffParameter().getStoredValue(), 0) << "an absent cutoff reads 0";
}

// --- Amplitude envelopes ----------------------------------------------------------------

TEST(AmpEnvelopeTest, GeneralAmpDefaultsHaveFullLevelsAndNoReleaseLevel)
{
    Envelope<GeneralAmpEGBase> amp;
    EXPECT_FALSE(amp.eg.hasReleaseLevel());
    // The parameter can still be asked for, but it is not a child of the envelope.
    EXPECT_EQ(amp.eg.indexOfChild(&amp.eg.getLevelParameter(Stage::release)), -1);
    for (int32_t stage : {Stage::attack, Stage::decay, Stage::sustain})
        EXPECT_EQ(amp.eg.getLevelParameter(stage).getStoredValue(), 100) << stage;
    // Moved away from 100 first, so that the check sees initDefaults() set the level instead of
    // finding it there already.
    setInt(amp.eg.getLevelParameter(Stage::sustain), 20);
    amp.eg.initDefaults();
    EXPECT_EQ(amp.eg.getLevelParameter(Stage::sustain).getStoredValue(), 100);
}

TEST(AmpEnvelopeTest, TheDamperStretchesTheRelease)
{
    Envelope<GeneralAmpEGBase> general;
    Envelope<TqpAmpEG> piano;
    // The two envelopes are of different types, so the loop goes through their common base to give
    // both the same release time.
    for (auto* eg : {static_cast<EGBase*>(&general.eg), static_cast<EGBase*>(&piano.eg)})
        setInt(eg->getTimeParameter(Stage::release), 1000);
    // Asks for the length of the release without running it, and looks at lane 0 only. With a time
    // of 1000, the ticks read as a thousand times the damper factor.
    const auto releaseTicks = [](auto& envelope, const ModulationSourceData* data)
    { return envelope.eg.getSegmentTicks(Stage::release, data, *envelope.block)[0]; };

    LaneData data;
    data.lanes.damperAccepted = true;
    const struct
    {
        uint8_t damper;
        int32_t general;
        int32_t piano;
    } rows[] = {{0, 1000, 1000}, {32, 2100, 2100}, {64, 3200, 3200}, {79, 3200, 5731}, {127, 3200, 979289}};
    // Up to 64 both envelopes stretch in a straight line, 1 + 2.2 * damper / 64, so 32 gives 2.1
    // and 64 gives 3.2. Above that the general envelope stays at 3.2 while the piano's factor
    // climbs steeply, to 5.731 at 79 and about 979 at 127.
    for (const auto& row : rows)
    {
        data.lanes.damperValue = row.damper;
        EXPECT_EQ(releaseTicks(general, &data), row.general) << int(row.damper);
        EXPECT_EQ(releaseTicks(piano, &data), row.piano) << int(row.damper);
    }
    EXPECT_NEAR(TqpAmpEG::pianoDamperFactor(127), 979.29, 0.001);

    // Not taken by the patch: unchanged.
    data.lanes.damperAccepted = false;
    // The damper value is still 127 from the last row, so 1000 shows that acceptance is checked
    // before the value counts. Without any voice data the time is unchanged as well.
    EXPECT_EQ(releaseTicks(general, &data), 1000);
    EXPECT_EQ(releaseTicks(piano, &data), 1000);
    EXPECT_EQ(releaseTicks(piano, nullptr), 1000);

    // The extended curve of the general envelope, only at sustain level 0.
    data.lanes.damperAccepted = true;
    data.lanes.extendedDamperCurve = true;
    data.lanes.damperValue = 127;
    // Asked before the sustain level changes: with the level at 100 the curve flag alone has no
    // effect.
    EXPECT_EQ(releaseTicks(general, &data), 3200) << "sustain level 100";
    setInt(general.eg.getLevelParameter(Stage::sustain), 0);
    const struct
    {
        uint8_t damper;
        int32_t ticks;
    } extended[] = {{32, 2100}, {72, 4550}, {80, 5900}, {127, 53977}};
    // At 32 the result equals that of the plain curve. The extended one leaves it higher up: 72
    // gives 4550, where the plain curve would stay at 3200.
    for (const auto& row : extended)
    {
        data.lanes.damperValue = row.damper;
        EXPECT_EQ(releaseTicks(general, &data), row.ticks) << int(row.damper);
    }
}

TEST(AmpEnvelopeTest, AFlaggedPianoVoiceHasItsFixedShape)
{
    Envelope<TqpAmpEG> piano;
    LaneData data;
    data.lanes.flagged = {-1, 0, 0, 0};
    // All of these settings differ from the fixed shape, so any one that reached the flagged lane
    // 0 would show up in its length or its output. Lane 1 uses the same settings without the flag.
    setInt(piano.eg.getTimeParameter(Stage::attack), 5);
    setInt(piano.eg.getTimeParameter(Stage::decay), 5);
    setInt(piano.eg.getLevelParameter(Stage::attack), 70);
    setInt(piano.eg.getLevelParameter(Stage::decay), 40);
    setInt(piano.eg.getStartLevelParameter(), 30);
    for (int lane = 0; lane < 2; ++lane)
        piano.eg.startVoice(&data, *piano.block, lane);
    EXPECT_EQ(piano.block->stage[0], Stage::attack);
    EXPECT_FLOAT_EQ(piano.block->outputValue()[0], 0.0f) << "flagged: start level 0";
    EXPECT_FLOAT_EQ(piano.block->outputValue()[1], 0.3f) << "unflagged: its start level";

    float lowest = 0.0f;
    float highest = 0.0f;
    // One block is one tick here, so the number of blocks is the length of the stage. The time of
    // 5 set above must not matter.
    EXPECT_EQ(piano.runOutOfStage(&data, 0, lowest, highest), TqpAmpEG::flaggedAttackTicks);
    EXPECT_EQ(highest, 0.0f) << "the whole attack at 0";
    ASSERT_EQ(piano.block->stage[0], Stage::decay);
    // The decay of a flagged voice rises, from the 0 held through the attack to 1, and ignores the
    // stored decay level of 40.
    EXPECT_EQ(piano.runOutOfStage(&data, 0, lowest, highest), TqpAmpEG::flaggedDecayTicks);
    EXPECT_FLOAT_EQ(piano.block->outputValue()[0], 1.0f);
    // From here on the output must hold at 1, checked block by block, so that a slow drift or a
    // later stage would be noticed.
    for (int block = 0; block < 2000; ++block)
    {
        piano.run(&data);
        ASSERT_FLOAT_EQ(piano.block->outputValue()[0], 1.0f) << block;
    }
    EXPECT_EQ(piano.block->stage[0], Stage::sustain);
    // Lane 1 was never waited for: the calls that ran lane 0 have carried it to its sustain.
    EXPECT_FLOAT_EQ(piano.block->outputValue()[1], 1.0f) << "the unflagged lane reached its sustain level 100";
}

TEST(AmpEnvelopeTest, TheAttackModifierMovesLevelsAndFadesTheAttackTimeModulation)
{
    Envelope<TqpAmpEG> piano;
    LaneData data;
    // The values cover no modifier, a partial one, one beyond the limit and a negative one. Lane 0
    // must stay unmodified although the second row holds 0.125 in every lane.
    data.lanes.attackModifier[0] = {0.0f, 0.125f, 0.3f, -0.5f};
    data.lanes.attackModifier[1] = fourFloats(0.125f);
    setInt(piano.eg.getStartLevelParameter(), 40);
    setInt(piano.eg.getLevelParameter(Stage::attack), 60);
    const FourFloats start = piano.eg.getStartLevel(&data);
    const FourFloats attack = piano.eg.getAttackLevel(&data);
    // The numbers fit a fade of 1 - 4 * modifier, limited to 0..1. For 0.125 it is 0.5: the start
    // level halves from 0.4 to 0.2, and the attack level goes half the way from 0.6 to 1, which is
    // 0.8. At 0.3 the fade is 0, and a negative modifier leaves it at 1.
    const FourFloats expectedStart = {0.4f, 0.2f, 0.0f, 0.4f};
    const FourFloats expectedAttack = {0.6f, 0.8f, 1.0f, 0.6f};
    for (size_t lane = 0; lane < 4; ++lane)
    {
        EXPECT_FLOAT_EQ(start[lane], expectedStart[lane]) << lane;
        EXPECT_FLOAT_EQ(attack[lane], expectedAttack[lane]) << lane;
        EXPECT_FLOAT_EQ(piano.eg.getAttackTimeModulationFactor(&data, static_cast<int>(lane)),
                        (FourFloats{1.0f, 0.5f, 0.0f, 1.0f})[lane])
            << lane;
    }
    EXPECT_FALSE(piano.eg.canRetriggerReleased());

    // The general envelope takes the modifier only while its modifiers apply.
    Envelope<GeneralAmpEGBase> general;
    setInt(general.eg.getStartLevelParameter(), 40);
    EXPECT_FLOAT_EQ(general.eg.getStartLevel(&data)[1], 0.4f);
    // The data and the lane are the same as in the check before, so the use registered here is all
    // that takes the level from 0.4 to 0.2.
    general.eg.addBuiltInModulationUse();
    ASSERT_TRUE(general.eg.appliesVoiceModifiers());
    EXPECT_FLOAT_EQ(general.eg.getStartLevel(&data)[1], 0.2f);
}

TEST(AmpEnvelopeTest, ASoundingPianoVoiceWithoutSustainEndsAtItsRelease)
{
    PcmOscHarness h;
    SoundingVoiceVector& voices = *h.vector;
    // A reference into the vector: what is written here is what the envelope reads when it is
    // given the voices as its data.
    AmpVoiceLanes& lanes = voices.getAmpLanes();
    for (int lane = 0; lane < 4; ++lane)
        voices.setLaneActive(lane, true);
    Envelope<TqpAmpEG> piano;
    setInt(piano.eg.getTimeParameter(Stage::release), 100);
    setInt(piano.eg.getLevelParameter(Stage::sustain), 0);
    // Lane 1 is held, and lane 3 loses its voice further down. With sustain at 0, that leaves
    // lanes 0 and 2 to end at once when released.
    lanes.held = {0, -1, 0, 0};
    for (int lane = 0; lane < 4; ++lane)
        piano.eg.startVoice(&voices, *piano.block, lane);
    piano.run(&voices);
    piano.eg.getTrigger().getEnableParameter().setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    voices.setLaneActive(3, false);

    piano.eg.releaseLane(&voices, *piano.block, 0);
    // The lane skips its release of 100 and ends within the call. Stage, running mask, output and
    // target must all be cleared, since no block is run afterwards to settle them.
    EXPECT_EQ(piano.block->stage[0], Stage::finished);
    EXPECT_EQ(piano.block->running()[0], 0);
    EXPECT_EQ(piano.block->outputValue()[0], 0.0f);
    EXPECT_EQ(piano.block->target[0], 0.0f);
    piano.eg.releaseLane(&voices, *piano.block, 1);
    EXPECT_EQ(piano.block->stage[1], Stage::release) << "held";
    piano.eg.releaseLane(&voices, *piano.block, 3);
    EXPECT_EQ(piano.block->stage[3], Stage::release) << "no voice on the lane";

    // An enabled trigger without a source is not in use; with sustain above 0 the release runs.
    piano.eg.releaseLane(&voices, *piano.block, 2);
    EXPECT_EQ(piano.block->stage[2], Stage::finished);
    setInt(piano.eg.getLevelParameter(Stage::sustain), 10);
    // Lane 2 is finished by now and has to be started again before it can be released a second
    // time.
    piano.eg.startVoice(&voices, *piano.block, 2);
    piano.eg.releaseLane(&voices, *piano.block, 2);
    EXPECT_EQ(piano.block->stage[2], Stage::release);
}

TEST(AmpEnvelopeTest, VoiceSideWorkAllocatesNothing)
{
    PcmOscHarness h;
    auto* noise = new TqpDamperNoiseOsc();
    h.tree.appendChild(noise);
    useMultiSample(noise->getSet(0), VoiceTest::wholeZone);
    useMultiSample(noise->getSet(1), VoiceTest::wholeZone);
    TQPFilter filter;
    Envelope<TqpAmpEG> piano;
    LaneData data;
    data.lanes.damperAccepted = true;
    ChannelValuesBase channel;
    TqpDamperNoiseOsc::StartRecord record;
    int noises = 0;
    FourFloats coefficients{};

    TestSupport::AllocationCounter counter;
    // The difference from this mark is what counts, so the setup above does not matter.
    const size_t mark = counter.getCount();
    for (int block = 0; block < 10000; ++block)
    {
        const int lane = block & 3;
        data.lanes.flagged[static_cast<size_t>(lane)] = (block & 8) != 0 ? -1 : 0;
        data.lanes.damperValue = static_cast<uint8_t>(block % 128);
        // Starts fall on multiples of 64 and releases 40 blocks later. Both numbers divide by 4,
        // so it is lane 0 that goes through the stages while the other lanes just run along.
        if (block % 64 == 0)
            piano.eg.startVoice(&data, *piano.block, lane);
        if (block % 64 == 40)
            piano.eg.releaseLane(&data, *piano.block, lane);
        piano.run(&data);
        filter.computeCoefficients(&data, coefficients, fourFloats(0.5f), fourFloats(0.25f));
        // 37 and 128 have no common factor, so the pedal visits all 128 values in jumps and
        // crosses the border at 80 again and again.
        pedal(channel, static_cast<uint8_t>((block * 37) % 128));
        noise->onDamperChange(channel, record, 1.0f, 1.0f);
        noises += record.kind != TqpDamperNoiseOsc::noNoise ? 1 : 0;
    }
    EXPECT_EQ(counter.getCount() - mark, 0u);
    // Proves that the loop really started noises. Without it, a pedal that never crossed the
    // border would pass the allocation check without exercising that path.
    EXPECT_GT(noises, 100);
}
