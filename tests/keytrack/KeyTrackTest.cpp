/*
 * Checks the key track modulator, which turns the note of each of four lanes into a value from -1
 * to 1 along a line that can bend at three keys. The tests set parameters directly, run a block
 * through tick() and compare output 0 with values worked out by hand. Others cover the limits the
 * keys place on each other and the two stored forms, buffer and message. Keys are limited by their
 * neighbours as they are set, so setKeys() first opens the full range before it sets a triple.
 */
#include "KeyTrackTestHelpers.h"
#include "NoteData.h"

#include "Parameter/Modulation/ModulatorBlockMemory.h"
#include "SubRate/Components/Modulator/KeyTrack/KeyTrack.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Calypter;
using KeyTrackTest::allLanes;
using KeyTrackTest::NoteData;

namespace
{

/** Output 0 of a tick over four lanes at the given notes. */
FourFloats tick(KeyTrack& track, const FourFloats& notes)
{
    // Each call works on a new block, so nothing carries over from an earlier tick. The block
    // lives in memory, hence the explicit destructor call in place of delete, and the values are
    // copied out before it.
    ModulatorBlockMemory memory;
    ModulatorBaseSubRateParams* block = track.createSubRateParams(memory);
    const NoteData data(notes);
    track.processSubRateBlock(&data, *block, allLanes);
    const FourFloats values = block->outputs[0].value;
    EXPECT_EQ(block->outputs[0].delta, FourFloats{});
    block->~ModulatorBaseSubRateParams();
    return values;
}

/** Any ordered triple, whatever the current keys. */
void setKeys(KeyTrack& track, const std::array<int32_t, 3>& keys)
{
    set(track.getLowKey(), 0);
    set(track.getHighKey(), 127);
    set(track.getMidKey(), keys[1]);
    set(track.getLowKey(), keys[0]);
    set(track.getHighKey(), keys[2]);
}

// Same order as setKeys() takes, so a triple can be compared directly after setting or loading.
std::array<int32_t, 3> keys(KeyTrack& track)
{
    return {track.getLowKey().getStoredValue(), track.getMidKey().getStoredValue(),
            track.getHighKey().getStoredValue()};
}

} // namespace

TEST(KeyTrack, DefaultsAreTheStraightLineThroughTheMidKey)
{
    KeyTrack track;
    ASSERT_EQ(track.getNumChildren(), 7);
    EXPECT_EQ(track.getChild(0)->getName(), "Low Slope");
    EXPECT_EQ(track.getChild(6)->getName(), "High Slope");
    EXPECT_EQ(keys(track), (std::array<int32_t, 3>{36, 60, 84}));
    EXPECT_EQ(track.getTypeName(), "Key Track");
    EXPECT_EQ(track.getSourceCategory(), 3);

    // The default line is (note - 60) / 60: note 0 gives -1, 30 gives -0.5 and 90 gives 0.5.
    const FourFloats low = tick(track, {0.0f, 30.0f, 60.0f, 90.0f});
    EXPECT_FLOAT_EQ(low[0], -1.0f);
    EXPECT_FLOAT_EQ(low[1], -0.5f);
    EXPECT_FLOAT_EQ(low[2], 0.0f);
    EXPECT_FLOAT_EQ(low[3], 0.5f);
    // Note 127 would give 67 / 60, about 1.12, and is clipped to 1; 66 and 54 give 0.1 and -0.1.
    const FourFloats high = tick(track, {120.0f, 127.0f, 66.0f, 54.0f});
    EXPECT_FLOAT_EQ(high[0], 1.0f);
    EXPECT_FLOAT_EQ(high[1], 1.0f);
    EXPECT_FLOAT_EQ(high[2], 0.1f);
    EXPECT_FLOAT_EQ(high[3], -0.1f);

    // Lanes outside the mask read 0; a starting lane joins the mask with its value.
    ModulatorBlockMemory memory;
    ModulatorBaseSubRateParams* block = track.createSubRateParams(memory);
    const NoteData data({90.0f, 90.0f, 90.0f, 30.0f});
    // A mask entry of -1 selects a lane and 0 leaves it out, so only lane 1 is worked out: (90 -
    // 60) / 60 = 0.5.
    track.processSubRateBlock(&data, *block, {0, -1, 0, 0});
    EXPECT_EQ(block->outputs[0].value, (FourFloats{0.0f, 0.5f, 0.0f, 0.0f}));
    // Starting lane 3 fills in its own value at once, (30 - 60) / 60 = -0.5, without waiting for
    // the next block.
    track.startVoice(&data, *block, 3);
    EXPECT_EQ(block->laneMask[3], -1);
    EXPECT_FLOAT_EQ(block->outputs[0].value[3], -0.5f);
    block->~ModulatorBaseSubRateParams();
}

TEST(KeyTrack, SlopesCountOutwardFromTheMidKeyAndInfiniteOnesSaturate)
{
    KeyTrack track;
    // A V: both inner slopes +1.00.
    set(track.getLowMidSlope(), 100);
    // Slopes are stored in hundredths, so 100 is 1.00. Notes 48 and 72 both lie 12 keys from the
    // mid key and both give 12 / 60 = 0.2, since below it too the slope is applied to the
    // distance.
    const FourFloats v = tick(track, {48.0f, 72.0f, 60.0f, 24.0f});
    EXPECT_FLOAT_EQ(v[0], 0.2f);
    EXPECT_FLOAT_EQ(v[1], 0.2f);
    EXPECT_FLOAT_EQ(v[2], 0.0f);
    // Below the low key the outer slope (-1.00) takes over: 24 * 1 - 12 * 1 = 12 -> 0.2.
    EXPECT_FLOAT_EQ(v[3], 0.2f);

    // "+Inf" inner slope: everything above the mid key is +1; the outer side is disabled.
    set(track.getMidHighSlope(), 1201);
    EXPECT_EQ(track.getMidHighSlope().getCurrentValueAsText(false), "+Inf");
    EXPECT_FALSE(track.getHighKey().isEnabled());
    EXPECT_FALSE(track.getHighSlope().isEnabled());
    EXPECT_TRUE(track.getLowKey().isEnabled());
    // Even one key above the mid key saturates. The mid key has distance 0 and must give 0, not an
    // undefined product with infinity.
    const FourFloats saturated = tick(track, {61.0f, 100.0f, 60.0f, 127.0f});
    EXPECT_EQ(saturated, (FourFloats{1.0f, 1.0f, 0.0f, 1.0f})) << "the mid key itself stays 0";
    set(track.getMidHighSlope(), 1200);
    EXPECT_TRUE(track.getHighKey().isEnabled());
    EXPECT_TRUE(track.getHighSlope().isEnabled());
    EXPECT_FLOAT_EQ(tick(track, {65.0f, 60.0f, 60.0f, 60.0f})[0], 1.0f) << "12 x 5 / 60, clipped";

    // "-Inf" outer slope: beyond the low key everything is -1 whatever the inner side.
    set(track.getLowSlope(), -1201);
    set(track.getLowMidSlope(), -100);
    // Note 36 is the low key itself and still belongs to the inner side: 24 * -1 / 60 = -0.4. The
    // outer slope starts one key further down, at 35.
    const FourFloats outer = tick(track, {35.0f, 36.0f, 0.0f, 48.0f});
    EXPECT_FLOAT_EQ(outer[0], -1.0f);
    EXPECT_FLOAT_EQ(outer[1], -0.4f);
    EXPECT_FLOAT_EQ(outer[2], -1.0f);
    EXPECT_FLOAT_EQ(outer[3], -0.2f);
}

TEST(KeyTrack, KeysStayInOrder)
{
    KeyTrack track;
    set(track.getLowKey(), 70);
    // A key stops at its neighbour and does not push it along: 70 is cut to the mid key's 60.
    EXPECT_EQ(keys(track), (std::array<int32_t, 3>{60, 60, 84}));
    set(track.getMidKey(), 20);
    // The low key is now 60, so the mid key can move only between 60 and 84.
    EXPECT_EQ(track.getMidKey().getStoredValue(), 60);
    set(track.getMidKey(), 100);
    EXPECT_EQ(track.getMidKey().getStoredValue(), 84);
    set(track.getHighKey(), 10);
    EXPECT_EQ(keys(track), (std::array<int32_t, 3>{60, 84, 84}));
}

// The cases are chosen so that loading the keys one by one in a fixed order would be cut off by
// the current ones. With 36/60/84 in place, a stored low key of 70 would stop at 60; with
// 70/80/90, a stored high key of 30 would stop at 80.
TEST(KeyTrack, StoredKeysArriveUnchangedWhateverTheCurrentOnes)
{
    struct Case
    {
        std::array<int32_t, 3> current;
        std::array<int32_t, 3> stored;
    };
    const Case cases[] = {
        {{36, 60, 84}, {70, 80, 90}},
        {{36, 60, 84}, {90, 100, 110}},
        {{70, 80, 90}, {10, 20, 30}},
        {{0, 0, 0}, {127, 127, 127}},
        {{127, 127, 127}, {0, 64, 127}},
    };
    for (const Case& c : cases)
    {
        KeyTrack source;
        setKeys(source, c.stored);
        // Checks that setKeys() reached the wanted triple, so that a failure further down points
        // to the loading.
        ASSERT_EQ(keys(source), c.stored);
        std::string bytes;
        ASSERT_TRUE(source.writeToBuffer(bytes));

        KeyTrack target;
        setKeys(target, c.current);
        ASSERT_EQ(keys(target), c.current);
        ASSERT_TRUE(target.readFromBuffer(bytes));
        EXPECT_EQ(keys(target), c.stored) << c.stored[0] << "/" << c.stored[1] << "/" << c.stored[2];
    }
}

TEST(KeyTrack, StoredFormRoundTripsAndSaturates)
{
    KeyTrack track;
    set(track.getLowSlope(), 250);
    set(track.getMidHighSlope(), -1201);
    ZarvProtocolMessage::Modulator slot;
    track.writeToSlotMessage(slot);
    ASSERT_TRUE(slot.has_key_track());
    // The message holds the slope itself, not hundredths: 250 becomes 2.5. The infinite setting
    // has no special form and is written as -12.01.
    EXPECT_FLOAT_EQ(slot.key_track().low_slope().value(), 2.5f);
    EXPECT_FLOAT_EQ(slot.key_track().mid_high_slope().value(), -12.01f);
    EXPECT_EQ(slot.key_track().mid_key().value(), 60);

    KeyTrack copy;
    copy.readFromSlotMessage(slot);
    EXPECT_EQ(copy.getLowSlope().getStoredValue(), 250);
    EXPECT_EQ(copy.getMidHighSlope().getStoredValue(), -1201);
    // The enabled state follows from the loaded slope; it is not set separately.
    EXPECT_FALSE(copy.getHighKey().isEnabled());

    // Beyond the range a stored slope reads as the range's end; NaN as 0; absent as 0.
    ZarvProtocolMessage::KeyTrack odd;
    // Far beyond what an int32_t can hold, so the value has to be limited before the conversion,
    // which is undefined for such floats.
    odd.mutable_low_slope()->set_value(1e30f);
    odd.mutable_high_slope()->set_value(-1e30f);
    odd.mutable_low_mid_slope()->set_value(std::numeric_limits<float>::quiet_NaN());
    copy.readFromMessage(odd);
    EXPECT_EQ(copy.getLowSlope().getStoredValue(), 1201);
    EXPECT_EQ(copy.getHighSlope().getStoredValue(), -1201);
    EXPECT_EQ(copy.getLowMidSlope().getStoredValue(), 0);
    // copy held -1201 here from the first message. A field that is absent resets the parameter and
    // does not leave the old value.
    EXPECT_EQ(copy.getMidHighSlope().getStoredValue(), 0);
    // Absent keys read as 0 too, not as the defaults 36, 60 and 84.
    EXPECT_EQ(keys(copy), (std::array<int32_t, 3>{0, 0, 0}));
}
