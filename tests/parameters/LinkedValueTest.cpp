// Linked values on a tree rooted in the context's server object, so that the
// undo manager's actions find their objects again by path.
#include "ParameterTestSupport.h"

#include "Engine/EngineContext.h"
#include "Parameter/DiscreteRange.h"
#include "Parameter/LinkedValueChangeAction.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/SlopedDiscreteRange.h"
#include "Undo/UndoManager.h"

#include "Parameter/DiscreteRange.pb.h"
#include "Parameter/SlopedDiscreteRange.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

using namespace Calypter;
using namespace ContextTest;
using namespace ParameterTest;

namespace
{

// A function-local static, so the ranges share one descriptor that outlives every fixture and
// local range pointing to it.
BasicParameterDescriptor& keys()
{
    static BasicParameterDescriptor descriptor("Test Key", 0, 127);
    return descriptor;
}

BasicParameterDescriptor& fades()
{
    static BasicParameterDescriptor descriptor("Test Fade Range", 0, 127);
    return descriptor;
}

/** A root that takes undoable edits into its own undo manager, with a plain
    key range ("Hold Range") and a key zone ("Key Zone", mode 0). */
struct LinkedFixture : ::testing::Test
{
    LinkedFixture()
    {
        context.setServer(&root);
        root.undoManager = &undo;
        root.undoableEdits = true;
        hold.initialize("Bottom Key", "Top Key", &keys());
        root.appendChild(&hold);
        initializeZone(zone, 0);
        root.appendChild(&zone);
    }
    ~LinkedFixture() override
    {
        // The ranges are fixture members, so the root must let go of them without deleting them.
        // They are also destroyed before the root, which would otherwise be left with pointers to
        // dead children.
        root.removeChildren(0, root.getNumChildren(), false);
        context.clearServer(&root);
    }

    // In mode 0 the fade starts follow from the ends and the fades; in mode 1 they are values of
    // their own and the fades are not fitted to the zone.
    static void initializeZone(SlopedDiscreteRange& range, int32_t mode)
    {
        range.initialize("Bottom Key", "Top Key", &keys(), "Bottom Fade Range", "Top Fade Range",
                         "Bottom Fade Start", "Top Fade Start", "Bottom Curve Type", "Top Curve Type", &fades(),
                         mode, &keys());
    }

    /** b, t, fb, ft set directly (linking on, so in the order that fits). */
    void setZone(int32_t b, int32_t t, int32_t fb, int32_t ft)
    {
        // The top is opened to 127 first so that a top left from an earlier call cannot hold the
        // new bottom down. The bottom fade is cleared before the top fade is set for the same
        // reason. The arguments must fit together: b not above t, and fb + ft not above t - b.
        zone.getTop().setValue(ParameterValue(int32_t(127)), 2);
        zone.getBottom().setValue(ParameterValue(b), 2);
        zone.getTop().setValue(ParameterValue(t), 2);
        zone.getBottomFade().setValue(ParameterValue(int32_t(0)), 2);
        zone.getTopFade().setValue(ParameterValue(ft), 2);
        zone.getBottomFade().setValue(ParameterValue(fb), 2);
    }

    /** b, t, fb, ft, sb, st. */
    std::vector<int32_t> zoneValues()
    {
        return {zone.getBottom().getStoredValue(),       zone.getTop().getStoredValue(),
                zone.getBottomFade().getStoredValue(),   zone.getTopFade().getStoredValue(),
                zone.getBottomFadeStart().getStoredValue(), zone.getTopFadeStart().getStoredValue()};
    }

    // The order of these members matters: the root takes the context's address and points to the
    // undo manager, so both are built before it and destroyed after it.
    EngineContext context;
    UndoManager undo{1000, 0};
    TestNode root{"", &context};
    DiscreteRange hold{"Hold Range"};
    SlopedDiscreteRange zone{"Key Zone"};
};

} // namespace

TEST_F(LinkedFixture, TheBottomNeverPassesTheTop)
{
    EXPECT_EQ(hold.getBottom().getStoredValue(), 0);
    EXPECT_EQ(hold.getTop().getStoredValue(), 127);
    hold.getTop().setValue(ParameterValue(int32_t(60)), 0);
    hold.getBottom().setValue(ParameterValue(int32_t(80)), 0);
    EXPECT_EQ(hold.getBottom().getStoredValue(), 60) << "a user's bottom above the top becomes the top";
    hold.getTop().setValue(ParameterValue(int32_t(10)), 0);
    EXPECT_EQ(hold.getTop().getStoredValue(), 60) << "a top below the bottom becomes the bottom";

    // One undo takes back the edits above together: undoing only the bottom edit would leave the
    // top at 60.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(hold.getBottom().getStoredValue(), 0);
    EXPECT_EQ(hold.getTop().getStoredValue(), 127);
}

TEST_F(LinkedFixture, FadesFitInsideTheZoneInModeZero)
{
    // Each case starts from b 36, t 84, fb 10, ft 20, a zone 48 wide. The fades must fit in the
    // width, and the starts are sb = b + fb and st = t - ft. A bottom fade of 40 leaves 48 - 40 =
    // 8 for the top fade, so both starts are 76. A top of 50 leaves a width of 14: the bottom fade
    // gets 14 - 20, held at 0, and the top fade then takes all 14.
    const struct Case
    {
        const char* what;
        // A pointer to the getter lets one loop edit a different child in each case.
        LinkedValueObject& (SlopedDiscreteRange::*child)();
        int32_t value;
        std::vector<int32_t> expected; // b, t, fb, ft, sb, st
    } cases[] = {
        {"a wider bottom fade narrows the top fade", &SlopedDiscreteRange::getBottomFade, 40, {36, 84, 40, 8, 76, 76}},
        {"a top fade beyond the zone is clipped, the bottom fade gives way", &SlopedDiscreteRange::getTopFade, 60,
         {36, 84, 0, 48, 36, 36}},
        {"a raised bottom fits the top fade, then the bottom fade", &SlopedDiscreteRange::getBottom, 60,
         {60, 84, 10, 14, 70, 70}},
        {"a lowered top fits the bottom fade, then the top fade", &SlopedDiscreteRange::getTop, 50,
         {36, 50, 0, 14, 36, 36}},
        {"a fitting change moves only the fade starts", &SlopedDiscreteRange::getBottomFade, 5,
         {36, 84, 5, 20, 41, 64}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Puts the zone back before each case, so no case depends on the one before it.
        setZone(36, 84, 10, 20);
        ASSERT_EQ(zoneValues(), (std::vector<int32_t>{36, 84, 10, 20, 46, 64}));
        (zone.*c.child)().setValue(ParameterValue(c.value), 0);
        EXPECT_EQ(zoneValues(), c.expected);
    }
    EXPECT_FALSE(zone.getBottomFadeStart().isEnabled()) << "mode 0 derives the fade starts";

    SlopedDiscreteRange free("Velocity Zone");
    initializeZone(free, 1);
    root.appendChild(&free);
    EXPECT_TRUE(free.getBottomFadeStart().isEnabled());
    free.getBottom().setValue(ParameterValue(int32_t(36)), 2);
    free.getTop().setValue(ParameterValue(int32_t(84)), 2);
    // The zone is 48 wide, so mode 0 would cut a top fade of 100 down to 48. Keeping 100 shows
    // that the fades are not fitted here.
    free.getTopFade().setValue(ParameterValue(int32_t(100)), 2);
    free.getBottomFade().setValue(ParameterValue(int32_t(30)), 2);
    EXPECT_EQ(free.getTopFade().getStoredValue(), 100) << "mode 1 leaves the fades alone";
    EXPECT_EQ(free.getBottomFadeStart().getStoredValue(), 0);
    // This range is a local that dies before the root, so it has to be detached first.
    root.removeChildren(root.indexOfChild(&free), 1, false);
}

TEST_F(LinkedFixture, WeightsFollowTheFadeCurves)
{
    // The exponential curve is expected to bend the linear position by a quarter sine wave: 0.25
    // becomes about 0.383.
    const float exponentialQuarter = std::sin(0.25f * 1.5707964f);
    const struct Case
    {
        // A fade of n keys rises in n + 1 steps, so the zone's outermost key is not silent. In
        // mode 0 with b 36 and fb 3, key 36 gives 1/4 and key 39 gives 4/4; with t 84 and ft 4,
        // key 84 gives 1/5. In mode 1 the ramp lies outside the start: with sb 40 and fb 4, key 38
        // gives (38 - 36 + 1) / 5 = 0.6 and key 35 gives 0. A fade of 0 in mode 1 means no ramp at
        // all, so key 10 keeps full weight.
        int32_t mode, b, t, fb, ft, sb, st, bottomCurve, topCurve, key;
        float weight;
    } cases[] = {
        // mode 0, b = 36, fb = 3: the bottom fade covers 36..39 in steps of 1/4
        {0, 36, 84, 3, 0, 0, 0, 0, 0, 36, 0.25f},
        {0, 36, 84, 3, 0, 0, 0, 0, 0, 39, 1.0f},
        {0, 36, 84, 3, 0, 0, 0, 0, 0, 35, 0.0f},
        {0, 36, 84, 3, 0, 0, 0, 0, 0, 85, 0.0f},
        {0, 36, 84, 3, 0, 0, 0, 1, 0, 36, exponentialQuarter},
        {0, 36, 84, 3, 0, 0, 0, 0, 0, 60, 1.0f},
        {0, 36, 84, 0, 4, 0, 0, 0, 0, 84, 0.2f},
        {0, 36, 84, 0, 4, 0, 0, 0, 0, 80, 1.0f},
        {0, 36, 84, 0, 0, 0, 0, 0, 0, 84, 1.0f},
        // mode 1: fades below the bottom start and above the top start
        {1, 0, 127, 4, 4, 40, 80, 0, 0, 38, 0.6f},
        {1, 0, 127, 4, 4, 40, 80, 0, 0, 35, 0.0f},
        {1, 0, 127, 4, 4, 40, 80, 0, 0, 41, 1.0f},
        {1, 0, 127, 4, 4, 40, 80, 0, 0, 80, 1.0f},
        {1, 0, 127, 4, 4, 40, 80, 0, 0, 82, 0.6f},
        {1, 0, 127, 4, 4, 40, 80, 0, 0, 85, 0.0f},
        {1, 0, 127, 0, 0, 40, 80, 0, 0, 10, 1.0f},
    };
    for (const Case& c : cases)
    {
        SlopedDiscreteRange range("Zone");
        initializeZone(range, c.mode);
        {
            // With linking off each value is stored as given, whatever the order of the calls. The
            // block ends the guard's life before the weight is read, so linking is on again by
            // then.
            LinkedValueGroup::ScopedLinkingOff linkingOff(range);
            range.getBottom().setValue(ParameterValue(c.b), 2);
            range.getTop().setValue(ParameterValue(c.t), 2);
            range.getBottomFade().setValue(ParameterValue(c.fb), 2);
            range.getTopFade().setValue(ParameterValue(c.ft), 2);
            range.getBottomFadeStart().setValue(ParameterValue(c.sb), 2);
            range.getTopFadeStart().setValue(ParameterValue(c.st), 2);
            range.getBottomCurve().setValue(ParameterValue(c.bottomCurve), 2);
            range.getTopCurve().setValue(ParameterValue(c.topCurve), 2);
        }
        EXPECT_FLOAT_EQ(range.getWeight(c.key), c.weight)
            << "mode " << c.mode << " b " << c.b << " fb " << c.fb << " ft " << c.ft << " key " << c.key;
    }
}

TEST_F(LinkedFixture, UndoRestoresEveryChildOfTheGroup)
{
    setZone(36, 84, 10, 20);
    // The new width is 24, so with the bottom fade at 10 the top fade shrinks from 20 to 14. The
    // undo therefore has to restore more than the child that was edited.
    zone.getBottom().setValue(ParameterValue(int32_t(60)), 0);
    ASSERT_EQ(zoneValues(), (std::vector<int32_t>{60, 84, 10, 14, 70, 70}));
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(zoneValues(), (std::vector<int32_t>{36, 84, 10, 20, 46, 64})) << "the top fade came back too";
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(zoneValues(), (std::vector<int32_t>{60, 84, 10, 14, 70, 70}));

    // Two changes stay two actions; the first keeps its first snapshot.
    zone.getTopFade().setValue(ParameterValue(int32_t(2)), 0);
    zone.getTopFade().setValue(ParameterValue(int32_t(4)), 0);
    // The undo and redo above ended the earlier transaction, so only these two edits are counted.
    EXPECT_EQ(undo.getNumActionsInCurrentTransaction(), 2) << "linked value changes never merge";

    // A group whose children changed in number cannot be restored: the undo
    // fails, changes nothing, and the manager drops its history.
    IntParameter extra("Extra");
    zone.appendChild(&extra);
    std::vector<UndoableAction*> actions;
    // The actions still belong to the undo manager. They must not be used once undo.undo() below
    // has made it drop its history.
    undo.getActionsInCurrentTransaction(actions);
    ASSERT_EQ(actions.size(), 2u);
    // Calling the action directly shows that the refusal comes from the action itself: the group
    // now has one child more than its snapshot.
    EXPECT_FALSE(actions[1]->undo());
    undo.undo();
    EXPECT_EQ(zone.getTopFade().getStoredValue(), 4);
    EXPECT_FALSE(undo.canUndo());
    // Detaches the local parameter before it goes out of scope; the check after it shows that the
    // refused undo did not leave linking off.
    zone.removeChildren(zone.indexOfChild(&extra), 1, false);
    EXPECT_TRUE(zone.isLinking());

    // An object that is gone cannot be found by its path.
    LinkedValueChangeAction orphan(hold.getBottom(), ParameterValue(int32_t(5)));
    root.removeChildren(root.indexOfChild(&hold), 1, false);
    EXPECT_FALSE(orphan.perform());
    EXPECT_FALSE(orphan.undo());
    root.appendChild(&hold);
    // The same action works once the range is back under the root, so a failed lookup does not
    // spoil it.
    EXPECT_TRUE(orphan.perform());
    EXPECT_EQ(hold.getBottom().getStoredValue(), 5);
    // Both ends are saved although only the bottom was to change, because linking may move either.
    EXPECT_EQ(orphan.getSavedValues().size(), 2u);
}

TEST_F(LinkedFixture, UndoRestoresWithLinkingOffAndSwitchesItBackOn)
{
    hold.getBottom().setValue(ParameterValue(int32_t(70)), 2);
    LinkedValueChangeAction action(hold.getTop(), ParameterValue(int32_t(80)));
    ASSERT_TRUE(action.perform());
    // The snapshot holds the values from before the change, in child order: bottom 70, then top
    // 127.
    EXPECT_EQ(action.getSavedValues(), (std::vector<ParameterValue>{ParameterValue(int32_t(70)),
                                                                    ParameterValue(int32_t(127))}));
    // Leaves a top of 50, below the saved bottom of 70. If the undo ran with linking on and
    // restored the bottom first, that bottom would be held at 50.
    hold.getBottom().setValue(ParameterValue(int32_t(0)), 2);
    hold.getTop().setValue(ParameterValue(int32_t(50)), 2);
    ASSERT_TRUE(action.undo());
    EXPECT_EQ(hold.getBottom().getStoredValue(), 70) << "not held below the top of the moment";
    EXPECT_EQ(hold.getTop().getStoredValue(), 127);
    EXPECT_TRUE(hold.isLinking());

    struct Throwing : Object::Listener
    {
        void objectValueChanged(Object*, int) override { throw std::runtime_error("listener failed"); }
    } throwing;
    // Moves the bottom away from the saved 70, so that the undo really changes it and the listener
    // gets to throw.
    hold.getBottom().setValue(ParameterValue(int32_t(20)), 2);
    hold.getBottom().addListener(&throwing);
    EXPECT_THROW(action.undo(), std::runtime_error);
    // The listener is a local object, so it is removed before it goes out of scope.
    hold.getBottom().removeListener(&throwing);
    EXPECT_TRUE(hold.isLinking()) << "linking is back on after the exception";
}

TEST_F(LinkedFixture, RangeMessagesReadAbsentEndsAsTheFullRange)
{
    DiscreteRange modulated("Range");
    modulated.initialize("Bottom", "Top", &modulatable127());
    root.appendChild(&modulated);
    // A top of 60 lies below the 70 read from the message, so a read with linking on would give a
    // bottom of 60.
    modulated.getTop().setValue(ParameterValue(int32_t(60)), 2);
    // Gives the top a child, so that its loss in the reset can be seen.
    addModulation(modulated.getTop(), 458, 10);

    ZarvProtocolMessage::DiscreteRange onlyMin;
    onlyMin.mutable_min()->set_value(70);
    modulated.readFromRangeMessage(&onlyMin);
    EXPECT_EQ(modulated.getBottom().getStoredValue(), 70) << "read with linking off: not limited by the old top";
    EXPECT_EQ(modulated.getTop().getStoredValue(), 127);
    EXPECT_EQ(modulated.getTop().getNumChildren(), 0) << "the reset top lost its modulations";
    EXPECT_TRUE(modulated.isLinking());

    ZarvProtocolMessage::DiscreteRange written;
    modulated.getTop().setValue(ParameterValue(int32_t(100)), 2);
    modulated.writeToMessage(written);
    EXPECT_EQ(written.min().value(), 70);
    EXPECT_EQ(written.max().value(), 100);
    // The modulation list is written although the reset has left the top without modulations.
    EXPECT_TRUE(written.max().has_modulation_list());

    // A null message counts as one with both ends absent, so the result is the full range.
    modulated.readFromRangeMessage(nullptr);
    EXPECT_EQ(modulated.getBottom().getStoredValue(), 0);
    EXPECT_EQ(modulated.getTop().getStoredValue(), 127);

    // The float forms go through the ends' storage conversion.
    static BasicParameterDescriptor floatKeys("Test Float Key", 0, 127, nullptr, ParameterDescriptor::TypeNumericInt,
                                              &ScaledFloatParameterStorageConverter<1>::getSharedInstance());
    DiscreteRange floatRange("Float Range");
    floatRange.initialize("Bottom", "Top", &floatKeys);
    // Moves the bottom off its default, so that reading the absent minimum visibly puts it back to
    // 0.
    floatRange.getBottom().setValue(ParameterValue(int32_t(20)), 2);
    ZarvProtocolMessage::FloatDiscreteRange floats;
    // The converter turns the stored float 90.0 into the integer 90 that the range works with.
    floats.mutable_max()->set_value(90.0f);
    floatRange.readFromFloatRangeMessage(&floats);
    EXPECT_EQ(floatRange.getBottom().getStoredValue(), 0);
    EXPECT_EQ(floatRange.getTop().getStoredValue(), 90);
    // Only this range was attached to the root; it is a local and must be detached before it dies.
    root.removeChildren(root.indexOfChild(&modulated), 1, false);
}

TEST_F(LinkedFixture, SlopedMessagesKeepEveryChild)
{
    setZone(36, 84, 10, 20);
    zone.getTopCurve().setValue(ParameterValue(int32_t(1)), 2);
    ZarvProtocolMessage::SlopedDiscreteRange message;
    zone.writeToMessage(message);
    EXPECT_EQ(message.range().min().value(), 36);
    EXPECT_EQ(message.min_slope().value(), 10);
    EXPECT_EQ(message.max_slope().value(), 20);
    EXPECT_EQ(message.max_curve_type().value(), ZarvProtocolMessage::SlopedDiscreteRange_Curve_CURVE_EXPONENTIAL);
    // The derived starts are written as well: 36 + 10 = 46 and 84 - 20 = 64.
    EXPECT_EQ(message.min_slope_start().value(), 46);
    EXPECT_EQ(message.max_slope_start().value(), 64);

    SlopedDiscreteRange copy("Copy");
    initializeZone(copy, 0);
    copy.readFromMessage(message);
    EXPECT_EQ(copy.getBottom().getStoredValue(), 36);
    EXPECT_EQ(copy.getTop().getStoredValue(), 84);
    EXPECT_EQ(copy.getBottomFade().getStoredValue(), 10);
    EXPECT_EQ(copy.getTopFade().getStoredValue(), 20);
    EXPECT_EQ(copy.getTopCurve().getCurrentValueAsText(false), "Exponential");
    EXPECT_EQ(copy.getTopFadeStart().getStoredValue(), 64);

    // Without a range the zone is the full range; the slopes read as stored.
    ZarvProtocolMessage::SlopedDiscreteRange slopesOnly;
    // Only one slope is present. The copy still holds the values of the full message, so the
    // checks also show that absent parts replace old values: the top fade goes from 20 to 0.
    slopesOnly.mutable_min_slope()->set_value(3);
    copy.readFromMessage(slopesOnly);
    EXPECT_EQ(copy.getBottom().getStoredValue(), 0);
    EXPECT_EQ(copy.getTop().getStoredValue(), 127);
    EXPECT_EQ(copy.getBottomFade().getStoredValue(), 3);
    EXPECT_EQ(copy.getTopFade().getStoredValue(), 0);

    // A stored curve number the list does not know reads as linear.
    slopesOnly.mutable_min_curve_type()->set_value(7);
    copy.readFromMessage(slopesOnly);
    EXPECT_EQ(copy.getBottomCurve().getCurrentValueAsText(false), "Linear");

    // A plain range message and a reset clear every slope child.
    copy.readFromMessage(message);
    ZarvProtocolMessage::DiscreteRange plain;
    plain.mutable_max()->set_value(90);
    copy.readFromRangeMessage(&plain);
    EXPECT_EQ(copy.getTop().getStoredValue(), 90);
    EXPECT_EQ(copy.getBottomFade().getStoredValue(), 0);
    EXPECT_EQ(copy.getTopCurve().getStoredValue(), 0);
    copy.readFromMessage(message);
    copy.resetToDefaults();
    EXPECT_EQ(copy.getBottom().getStoredValue(), 0);
    EXPECT_EQ(copy.getTop().getStoredValue(), 127);
    EXPECT_EQ(copy.getTopFade().getStoredValue(), 0);
    // The reset gives the fade start its own default of 0. The mode 0 rule, top minus top fade,
    // would give 127, so the starts are not derived again at this point.
    EXPECT_EQ(copy.getTopFadeStart().getStoredValue(), 0);
    EXPECT_TRUE(copy.isLinking());
}

TEST(CurveTypeDescriptor, ListsTheTwoCurves)
{
    ParameterDescriptor& curve = SlopedDiscreteRange::getCurveTypeDescriptor();
    EXPECT_STREQ(curve.getName(), "SlopedDiscreteRange Curve Type");
    EXPECT_EQ(curve.getType(), ParameterDescriptor::TypeStringList);
    // The largest value is the last list index, so 1 means two entries: 0 is Linear and 1 is
    // Exponential.
    EXPECT_EQ(curve.getMaxIntValue(), 1);
    EXPECT_FALSE(curve.canModulate());
    EXPECT_FALSE(curve.isContinuous());
    EXPECT_EQ(curve.convertValueToText(ParameterValue(int32_t(1))), "Exponential");
    EXPECT_EQ(curve.convertValueFromStorage(ParameterValue(int32_t(1))), ParameterValue(int32_t(1)));
    // A stored number without a list entry turns into 0, the index of Linear, so it does not reach
    // the list as an index.
    EXPECT_EQ(curve.convertValueFromStorage(ParameterValue(int32_t(7))), ParameterValue(int32_t(0)));
    EXPECT_EQ(&curve, &SlopedDiscreteRange::getCurveTypeDescriptor()) << "one shared instance";
}
