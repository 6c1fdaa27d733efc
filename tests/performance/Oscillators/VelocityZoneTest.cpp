// Velocity zones: velocity weights and gains, the start-offset descriptor,
// and the start-cache references a zone holds while its choice changes.
#include "../../support/DirectValue.h"
#include "../../support/EngineOptions.h"
#include "../VoiceTestBank.h"

#include "Bank/PCM/StartOffsetParameterDescriptor.h"
#include "Engine/EngineContext.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Oscillators/WaveSequenceVelocityZone.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calypter;
using TestSupport::setInt;
using VoiceTest::Meta::Bank;

namespace
{

/** One bank: multisample 0 (two start offsets) and 1 (none), both over one
    mono sample of 1000 frames whose start points 0, 100 and 200 have
    separate start caches of 50 frames. */
class ZoneBankTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order of declaration, so the root goes before the context
    // it was built on, and the folder outlives both.
    TestSupport::TempFolder folder{"voice-zones"};
    EngineContext context{TestSupport::sampleMemoryOptions(4)};
    VoiceTest::Root root{context};
    SampleBankBase* bank = nullptr;

    void SetUp() override
    {
        Bank description;
        // Must match the second argument of the multiSampleUuid(0, 3, n) calls in the tests, or
        // their lookups would miss this bank.
        description.collectionIndex = 3;
        description.bankName = "Zones";
        VoiceTest::Meta::Sample sample = VoiceTest::monoSample(0, 1000, {0, 100, 200}, 50);
        // Start offset value 7 selects frame 100 and value 8 frame 200; value 0 plays from frame
        // 0. The reference counts below are read at these frames.
        sample.startType7 = 100;
        sample.startType8 = 200;
        description.samples = {sample};
        VoiceTest::Meta::MultiSample offered;
        offered.name = "Offered";
        offered.typeCode = 2;
        offered.keyZones = {VoiceTest::keyZone(0, 0, 127)};
        // Copied after the key zones are filled in, so both multisamples play sample 0 and differ
        // in name and in the offsets they offer.
        VoiceTest::Meta::MultiSample plain = offered;
        plain.name = "Plain";
        plain.typeCode = 0;
        description.multiSamples = {offered, plain};
        bank = VoiceTest::installBank(context, folder.path, description, 0, 4000);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may
        // dereference bank unchecked.
        ASSERT_NE(bank, nullptr);
    }

    const SampleBase& sample() const { return *bank->getSample(0); }
};

} // namespace

TEST(VelocityZoneTest, WeightsLevelAndGains)
{
    WaveSequenceVelocityZone zone("Wave Sequence", 0);
    EXPECT_TRUE(zone.acceptsVelocity(64));
    setInt(zone.getLevel(), 0);
    EXPECT_FALSE(zone.acceptsVelocity(64)) << "Level 0 accepts no velocity";
    EXPECT_FALSE(zone.acceptsVelocity(1));

    // A reference into the zone itself: the fade set here also shapes the getGains result further
    // down.
    SlopedDiscreteRange& range = zone.getVelocityZone();
    setInt(range.getBottomFade(), 4);
    setInt(range.getBottomFadeStart(), 40);
    // The ramp divides by the fade plus one. With a fade of 4 below 40 the weight is (velocity -
    // 35) / 5: 36 gives 1/5, 38 gives 3/5, and 35 is the first velocity with no weight.
    const struct
    {
        int32_t velocity;
        float weight;
    } linear[] = {{35, 0.0f}, {36, 0.2f}, {38, 0.6f}, {40, 1.0f}, {100, 1.0f}};
    for (const auto& row : linear)
        EXPECT_NEAR(range.getWeight(row.velocity), row.weight, 1e-6f) << row.velocity;

    // A fade of 1 spans two steps, 38 to 40, so velocity 39 lies at 0.5 and the curve gives
    // sin(0.5 x pi/2), about 0.707.
    setInt(range.getBottomFade(), 1);
    setInt(range.getBottomCurve(), SlopedDiscreteRange::CurveExponential);
    EXPECT_NEAR(range.getWeight(39), std::sin(M_PI / 4.0), 1e-6) << "midpoint of an exponential fade";

    // Gains: weight x Level x 0.01 x (1 + pair).
    setInt(range.getBottomFade(), 4);
    setInt(range.getBottomCurve(), SlopedDiscreteRange::CurveLinear);
    setInt(zone.getLevel(), 50);
    // Velocity 38 weighs 0.6 and Level 50 halves it to 0.3; the pair 0.1 and -0.2 then gives 0.33
    // and 0.24.
    const std::array<float, 4> gains = zone.getGains(38, 0.1f, -0.2f);
    EXPECT_NEAR(gains[0], 0.6f * 0.5f * 1.1f, 1e-6f);
    EXPECT_NEAR(gains[1], 0.6f * 0.5f * 0.8f, 1e-6f);
    EXPECT_EQ(gains[2], 0.0f);
    EXPECT_EQ(gains[3], 0.0f);
}

TEST(VelocityZoneTest, StartOffsetTextsAndStorage)
{
    EXPECT_EQ(ordinalText(1), "1st");
    EXPECT_EQ(ordinalText(2), "2nd");
    EXPECT_EQ(ordinalText(3), "3rd");
    EXPECT_EQ(ordinalText(4), "4th");
    // The teens break the last-digit rule, which would give "11st".
    EXPECT_EQ(ordinalText(11), "11th");

    StartOffsetParameterDescriptor descriptor("Start Offset Test");
    const auto text = [&](int32_t v) { return descriptor.convertValueToText(ParameterValue(v)); };
    EXPECT_EQ(text(7), "Off") << "no offsets";
    EXPECT_FALSE(descriptor.isValidValue(ParameterValue(int32_t(7))));
    EXPECT_TRUE(descriptor.isValidValue(ParameterValue(int32_t(0))));

    // Values 7 and 8 name the last two of the available offsets, and the values from 1 up name
    // those before them. With two offsets none come before, so 1 is invalid.
    descriptor.setAvailableOffsetCount(2);
    EXPECT_EQ(text(7), "1st");
    EXPECT_EQ(text(8), "2nd");
    EXPECT_TRUE(descriptor.isValidValue(ParameterValue(int32_t(7))));
    EXPECT_TRUE(descriptor.isValidValue(ParameterValue(int32_t(8))));
    EXPECT_FALSE(descriptor.isValidValue(ParameterValue(int32_t(1))));

    // With five offsets, 1 to 3 are the leading ones and 7 and 8 the fourth and fifth, which
    // leaves 4 invalid.
    descriptor.setAvailableOffsetCount(5);
    EXPECT_EQ(text(2), "2nd");
    EXPECT_EQ(text(7), "4th");
    EXPECT_EQ(text(8), "5th");
    EXPECT_TRUE(descriptor.isValidValue(ParameterValue(int32_t(3))));
    EXPECT_FALSE(descriptor.isValidValue(ParameterValue(int32_t(4))));

    // Stored 10 to 15 map to values 1 to 6 (minus 9), and stored 1 and 2 to values 7 and 8 (plus
    // 6). Numbers outside the known codes, such as 9, 16 and 100, fall back to 0.
    const struct
    {
        int32_t stored;
        int32_t value;
    } fromStored[] = {{12, 3}, {1, 7}, {2, 8}, {10, 1}, {15, 6}, {16, 0}, {9, 0}, {100, 0}};
    for (const auto& row : fromStored)
        EXPECT_EQ(descriptor.convertValueFromStorage(ParameterValue(row.stored)).toInt(), row.value) << row.stored;
    const struct
    {
        int32_t value;
        int32_t stored;
    } toStored[] = {{3, 12}, {7, 1}, {8, 2}, {0, 0}, {6, 15}};
    for (const auto& row : toStored)
        EXPECT_EQ(descriptor.convertValueToStorage(ParameterValue(row.value)).toInt(), row.stored) << row.value;
}

TEST_F(ZoneBankTest, AnOffsetTheNewMultisampleLacksFallsToNormal)
{
    auto* zone = new MultiSampleSetVelocityZone();
    root.appendChild(zone);
    zone->getMultiSampleParameter().setValue(ParameterValue(VoiceTest::multiSampleUuid(0, 3, 0)),
                                             Object::ChangedInternallyDirect);
    ASSERT_NE(zone->getMultiSample(), nullptr);
    EXPECT_TRUE(zone->acceptsVelocity(100));
    EXPECT_EQ(zone->getStartOffsetParameter().getValueAsText(ParameterValue(int32_t(8))), "2nd");
    setInt(zone->getStartOffsetParameter(), 7);
    // Makes sure the later 0 is a real change and not the value the zone started with.
    ASSERT_EQ(zone->getStartOffset(), 7);

    zone->getMultiSampleParameter().setValue(ParameterValue(VoiceTest::multiSampleUuid(0, 3, 1)),
                                             Object::ChangedInternallyDirect);
    EXPECT_EQ(zone->getMultiSample()->getName(), "Plain");
    EXPECT_EQ(zone->getStartOffset(), 0);
    EXPECT_FALSE(zone->getStartOffsetParameter().isEnabled());

    // A UUID that names nothing: no velocity.
    zone->getMultiSampleParameter().setValue(ParameterValue(VoiceTest::multiSampleUuid(0, 3, 9)),
                                             Object::ChangedInternallyDirect);
    EXPECT_EQ(zone->getMultiSample(), nullptr);
    EXPECT_FALSE(zone->acceptsVelocity(100));
    EXPECT_FALSE(zone->hasReverseSample());
}

TEST_F(ZoneBankTest, ReferencesFollowTheStartChoice)
{
    auto* zone = new MultiSampleSetVelocityZone();
    root.appendChild(zone);
    zone->getMultiSampleParameter().setValue(ParameterValue(VoiceTest::multiSampleUuid(0, 3, 0)),
                                             Object::ChangedInternallyDirect);
    ASSERT_TRUE(zone->keepsSampleStartsCached());
    // Set before the acquisition, so one acquire call has to take two start points: frame 0 for
    // the normal choice and frame 200 for the alternate.
    setInt(zone->getAlternateStartOffsetParameter(), 8);
    zone->acquireSampleStarts(nullptr, false);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 0), 1);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 200), 1);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 100), 0);

    // Only the start offset changes: the old start point's reference goes back.
    setInt(zone->getStartOffsetParameter(), 7);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 0), 0);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 100), 1);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 200), 1);
    // The reference moved within the existing acquisition; a second acquisition would need a
    // second release.
    EXPECT_EQ(zone->getNumAcquisitions(), 1);

    // The same through a message that keeps the UUID.
    MultiSampleSetVelocityZone::Message message;
    // Filling the message from the zone keeps its UUID, so the two offsets set next are the only
    // differences when it is read back.
    zone->writeToMessage(message);
    message.set_sample_start_offset(0);
    message.set_alternate_sample_start_offset(0);
    zone->readFromMessage(message);
    // Both choices now point at frame 0, yet the count is 1: a start point shared by the two is
    // referenced once.
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 0), 1);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 100), 0);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 200), 0);

    // Reading the same message again touches nothing.
    zone->readFromMessage(message);
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 0), 1);

    // One release balances the single acquire, even though the choices changed in between.
    zone->releaseSampleStarts();
    EXPECT_EQ(VoiceTest::referencesAt(sample(), 0), 0);
    EXPECT_EQ(zone->getNumAcquisitions(), 0);
}
