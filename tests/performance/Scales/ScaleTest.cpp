// Scales in their three forms, their stored form and the offset lookups of
// a scale list.
#include "Performance/Scales/Scale.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ObjectIndex.h"
#include "ParameterTestSupport.h"
#include "Performance/Scales/ScaleAndKey.h"
#include "Performance/Scales/ScaleAndKeyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace Calypter;

namespace
{

// Builds an octave-form message whose entry i is i * step, so octave(12, 0.1f) runs from 0.0 to
// 1.1. The count is free, which lets a test pass a list shorter than twelve.
Scale::Message octave(int count, float step)
{
    Scale::Message message;
    for (int i = 0; i < count; ++i)
        message.mutable_octave()->add_pitch_offset(static_cast<float>(i) * step);
    return message;
}

class ScaleTest : public ::testing::Test
{
protected:
    /** Two entries: 0 without a scale, 1 with the octave scale of 0.1 steps on key 2. */
    void fillList()
    {
        scale.readFromMessage(octave(12, 0.1f));
        list.resize(2);
        list.getEntry(1)->setScale(&scale);
        list.getEntry(1)->getBaseKey().setValue(ParameterValue(int32_t(2)), Object::ChangedInternallyDirect);
    }
    // Entry 1 points at the fixture's scale, so the link is cut while both objects still exist.
    // The null check covers the tests that never call fillList and so have no entry 1.
    void TearDown() override
    {
        if (ScaleAndKey* entry = list.getEntry(1))
            entry->setScale(nullptr);
    }

    // Construction follows this order and destruction reverses it: the scale needs the context,
    // and the list goes before the scale its entry may refer to.
    EngineContext context;
    Scale scale{context};
    ScaleAndKeyList list;
};

} // namespace

TEST_F(ScaleTest, OctaveOffsetsCountFromTheBaseKey)
{
    EXPECT_EQ(-1, scale.getScaleType());
    EXPECT_FLOAT_EQ(0.0f, scale.getPitchOffset(61, 2)) << "no form yet";
    scale.readFromMessage(octave(12, 0.1f));
    const struct
    {
        // The expected entry is (note - key) mod 12, taken as a true modulo for negative
        // differences. Note 61 on key 2 gives 59 mod 12 = 11, so 1.1; note 0 on key 2 gives -2, so
        // entry 10 and 1.0; note 5 on key 200 gives -195, so entry 9 and 0.9. A difference wrapped
        // to 8 bits would fail here: 254 mod 12 is 2. The fields are int so that a failure prints
        // numbers and not characters.
        int note, key;
        float offset;
    } cases[] = {{62, 2, 0.0f}, {61, 2, 1.1f}, {74, 2, 0.0f}, {0, 2, 1.0f}, {5, 200, 0.9f}, {0, 0, 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(c.offset, scale.getPitchOffset(static_cast<uint8_t>(c.note), static_cast<uint8_t>(c.key)), 1e-6f)
            << c.note << " " << c.key;

    // Short lists fill their leading entries; a NaN reads 0.
    Scale::Message shortList = octave(3, 1.0f);
    shortList.mutable_octave()->set_pitch_offset(1, std::numeric_limits<float>::quiet_NaN());
    scale.readFromMessage(shortList);
    EXPECT_FLOAT_EQ(0.0f, scale.getPitchOffset(1, 0));
    EXPECT_FLOAT_EQ(2.0f, scale.getPitchOffset(2, 0));
    // Entry 11 held 1.1 from the scale read before, so this also shows that a short list clears
    // the entries it does not reach.
    EXPECT_FLOAT_EQ(0.0f, scale.getPitchOffset(11, 0));
}

TEST_F(ScaleTest, KeyOffsetsAndArbitraryScales)
{
    Scale::Message withKeys;
    for (int i = 0; i < 12; ++i)
    {
        withKeys.mutable_octave_with_key_offsets()->add_pitch_offset(static_cast<float>(i) / 10.0f);
        withKeys.mutable_octave_with_key_offsets()->add_key_offset(static_cast<float>(i) / 100.0f);
    }
    scale.readFromMessage(withKeys);
    // The result is the pitch offset of the step minus the key offset of the base key: note 64 on
    // key 4 is step 0, so 0.0 - 0.04.
    EXPECT_NEAR(-0.04f, scale.getPitchOffset(64, 4), 1e-6f);
    // Note 65 on key 16 is 49 mod 12 = step 1, so 0.1, and key 16 mod 12 = 4 takes off 0.04.
    EXPECT_NEAR(0.1f - 0.04f, scale.getPitchOffset(65, 16), 1e-6f) << "key offsets by key mod 12";

    Scale::Message arbitrary;
    // Two entries more than the 128 the table is read by. The values equal their index, so a
    // lookup shows directly which entry it used.
    for (int i = 0; i < 130; ++i)
        arbitrary.mutable_arbitrary()->add_pitch_offset(static_cast<float>(i));
    scale.readFromMessage(arbitrary);
    EXPECT_EQ(ScaleImplementationBase::Arbitrary, scale.getScaleType());
    EXPECT_FLOAT_EQ(127.0f, scale.getPitchOffset(127, 5));
    // 130 - 128 = 2. The base key 5 has no effect in this form.
    EXPECT_FLOAT_EQ(2.0f, scale.getPitchOffset(130, 5)) << "notes above 127 wrap into the table";

    scale.readFromMessage(Scale::Message());
    EXPECT_EQ(ScaleImplementationBase::Arbitrary, scale.getScaleType()) << "no form keeps the current one";
    scale.readFromMessage(octave(12, 0.5f));
    EXPECT_EQ(ScaleImplementationBase::Octave, scale.getScaleType());
}

TEST_F(ScaleTest, StoredFormRoundTrips)
{
    std::string bytes;
    ASSERT_TRUE(scale.writeToBuffer(bytes));
    EXPECT_TRUE(bytes.empty()) << "a scale without a form writes an empty message";

    // Multiples of 0.25 are exact in binary floating point, so the round trip loses nothing to
    // rounding.
    scale.readFromMessage(octave(12, 0.25f));
    ASSERT_TRUE(scale.writeToBuffer(bytes));
    Scale::Message written;
    ASSERT_TRUE(written.ParseFromString(bytes));
    EXPECT_EQ(12, written.octave().pitch_offset_size());
    EXPECT_EQ(0, written.octave().pitch_offset_parts_size());

    Scale other(context);
    ASSERT_TRUE(other.readFromBuffer(bytes));
    for (int note = 0; note < 12; ++note)
        EXPECT_FLOAT_EQ(scale.getPitchOffset(static_cast<uint8_t>(note), 0), other.getPitchOffset(static_cast<uint8_t>(note), 0));
    // Both bytes have their top bit set, which in protobuf's encoding means the tag continues, so
    // the parse fails. The form read before must survive that.
    EXPECT_FALSE(other.readFromBuffer("\xff\xff"));
    EXPECT_EQ(ScaleImplementationBase::Octave, other.getScaleType());
}

TEST_F(ScaleTest, AScaleListLooksUpByEntry)
{
    fillList();
    ObjectIndex index("Scale", &list);
    index.setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    // Entry 1 has base key 2, so note 61 is step 59 mod 12 = 11, which holds 1.1.
    EXPECT_NEAR(1.1f, ScaleAndKeyList::getScaleOffset(list, index, 61), 1e-6f);
    EXPECT_NEAR(1.1f, ScaleAndKeyList::getModulatedScaleOffset(list, index, nullptr, 61), 1e-6f) << "no voices";
    index.setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    EXPECT_FLOAT_EQ(0.0f, ScaleAndKeyList::getScaleOffset(list, index, 61)) << "an entry without a scale";
    ScaleAndKeyList longer;
    longer.resize(6);
    // The index is bound to a list of six, where 5 is a valid entry, but the lookups get the list
    // of two.
    ObjectIndex far("Scale", &longer);
    far.setValue(ParameterValue(int32_t(5)), Object::ChangedInternallyDirect);
    EXPECT_FLOAT_EQ(0.0f, ScaleAndKeyList::getScaleOffset(list, far, 61)) << "past the end";
}

TEST_F(ScaleTest, TheModulatedScaleOffsetFollowsTheModulatedIndex)
{
    fillList();
    // Stored at entry 0 (no scale); a full-scale source moves it to entry 1.
    ParameterTest::ScopeNode scope;
    ParameterTest::FixedSource full{fourFloats(1.0f)};
    // The source is found by this number, so it must match the one given to addModulation below.
    scope.sources[458] = &full;
    ObjectIndex index("Scale", &list);
    index.enableModulationIntensity();
    scope.appendChild(&index);
    ParameterTest::addModulation(index, 458, 1);
    SoundingVoiceVector voices{context, 0};

    EXPECT_FLOAT_EQ(0.0f, ScaleAndKeyList::getScaleOffset(list, index, 61)) << "the stored index";
    EXPECT_NEAR(1.1f, ScaleAndKeyList::getModulatedScaleOffset(list, index, &voices, 61), 1e-6f)
        << "the modulated index";
    EXPECT_FLOAT_EQ(0.0f, ScaleAndKeyList::getModulatedScaleOffset(list, index, nullptr, 61)) << "no voices";
}
