/*
 * Checks how done and total units become a whole percentage, what listeners hear of it, and when a
 * global item joins a context's progress manager. The first two tests work on plain items and on
 * the static percentOf. The other two take the ProgressManager from an EngineContext and compare
 * its children while global items are built and destroyed. The switch behind this is static and
 * outlives the context, so both tests leave it on for whatever runs next.
 */
#include "ContextTestSupport.h"
#include "Parameter/ProgressResources.h"

#include "Engine/DebugSettings.h"
#include "Engine/EngineContext.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Parameter/ProgressItem.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Calypter;
using namespace ContextTest;

TEST(ProgressItem, PercentOfDoneUnits)
{
    ProgressItem item("Loading Performance Data", 100);
    EXPECT_EQ(item.getValue().toInt(), 0);
    EXPECT_FALSE(item.isValueEditable());
    EXPECT_EQ(item.getParameterDescriptor(), &NamedDescriptors::percentUnsignedNonModulatable());
    EXPECT_STREQ(item.getParameterDescriptor()->getName(), "Percent Unsigned");

    Recorder recorder;
    item.addListener(&recorder);
    // Nothing is done yet, so the percentage stays 0 and the new total causes no notification: the
    // list below begins with the change to 25.
    item.setTotal(200, false);
    item.addDone(50);
    EXPECT_EQ(item.getValue().toInt(), 25);
    // 199 of 200 is 99.5 %; the fraction is dropped, not rounded, so 100 means that the work is
    // complete.
    item.setDone(199);
    EXPECT_EQ(item.getValue().toInt(), 99);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToChange", "changed 25 type 2", "aboutToChange",
                                                          "changed 99 type 2"}));

    item.setTotal(400, true);
    EXPECT_EQ(item.getDone(), 0);
    EXPECT_EQ(item.getValue().toInt(), 0);

    // Above 100 % setValue holds the value to the percent descriptor's range.
    item.setDone(50);
    EXPECT_EQ(item.getValue().toInt(), 12);
    item.addDone(1000);
    EXPECT_EQ(item.getValue().toInt(), 100);
    item.removeListener(&recorder);
}

TEST(ProgressItem, AnEmptyTotalPublishesZero)
{
    struct Case
    {
        int32_t done, total, percent;
    } cases[] = {{0, 0, 0}, {5, 0, 0}, {5, -3, 0}, {INT_MAX, 1, 100}, {1, 3, 33}, {3, 3, 100}};
    for (const Case& c : cases)
    {
        const int32_t percent = ProgressItem::percentOf(c.done, c.total);
        // percentOf does not clip, so this row's percent is left out of the comparison. INT_MAX
        // times 100 does not fit into 32 bits, and a wrapped product would miss the bound.
        if (c.total == 1)
            EXPECT_GT(percent, 100);
        else
            EXPECT_EQ(percent, c.percent) << c.done << " of " << c.total;
    }

    ProgressItem item("Checking files", 0);
    item.setDone(10);
    EXPECT_EQ(item.getValue().toInt(), 0);
}

TEST(ProgressItem, GlobalItemsAppearUnderTheContextsManager)
{
    EngineContext context;
    ProgressManager* manager = context.get<ProgressResources>().progressManager;
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getName(), "Progress");
    {
        GlobalProgressItem first(context, "Auto Import", 10);
        // The switch is read when an item is constructed: hidden gets no parent, while first stays
        // attached although the switch goes off after it.
        GlobalProgressItem::setProgressEnabled(false);
        GlobalProgressItem hidden(context, "Export All", 10);
        GlobalProgressItem::setProgressEnabled(true);
        GlobalProgressItem second(context, "Finalizing", 10);
        EXPECT_EQ(childNames(*manager), (std::vector<std::string>{"Auto Import", "Finalizing"}));
        EXPECT_EQ(hidden.getParent(), nullptr);

        bool lockedDuringPublish = false;
        struct LockProbe : Object::Listener
        {
            Context* context;
            bool* locked;
            // The flag is read right after addDone, so the notification has to arrive inside that
            // call, while the context's lock is held.
            void objectValueChanged(Object*, int) override { *locked = context->getLock().isLockedByCurrentThread(); }
        } probe;
        probe.context = &context;
        probe.locked = &lockedDuringPublish;
        first.addListener(&probe);
        first.addDone(5);
        EXPECT_TRUE(lockedDuringPublish);
        first.removeListener(&probe);
    }
    EXPECT_EQ(manager->getNumChildren(), 0);
}

TEST(ProgressItem, GlobalItemsFollowTheEnableProgressSetting)
{
    EngineContext context;
    ProgressManager& manager = *context.get<ProgressResources>().progressManager;
    DebugSettings settings;
    BoolParameter& enable = settings.getEnableProgress();
    EXPECT_EQ(enable.getName(), "Enable Progress");
    EXPECT_EQ(enable.getValue().toInt(), 1);

    GlobalProgressItem shown(context, "Loading Track Data", 10);
    EXPECT_EQ(manager.getChild(manager.getNumChildren() - 1), &shown);

    // Writing the parameter flips the static switch before setValue returns. Items already
    // attached stay, so the count below is 1.
    enable.setValue(ParameterValue(int32_t(0)), Object::ChangedInternallyDirect);
    EXPECT_FALSE(GlobalProgressItem::isProgressEnabled());
    GlobalProgressItem hidden(context, "Loading Sound Data", 10);
    EXPECT_EQ(hidden.getParent(), nullptr);
    EXPECT_EQ(manager.getNumChildren(), 1);

    enable.setValue(ParameterValue(int32_t(1)), Object::ChangedInternallyDirect);
    GlobalProgressItem last(context, "Copying file", 10);
    EXPECT_EQ(manager.getChild(manager.getNumChildren() - 1), &last);
    EXPECT_EQ(manager.getNumChildren(), 2);
}
