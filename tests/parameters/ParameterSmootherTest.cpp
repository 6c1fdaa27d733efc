#include "../support/AllocationCounter.h"
#include "../support/EditThreadHold.h"
#include "../support/WaitFor.h"
#include "Engine/EngineResources.h"
#include "Object/EditResources.h"
#include "ParameterTestSupport.h"

#include "Engine/Engine.h"
#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Object/ParameterSmoother.h"
#include "Product/ProductBase.h"
#include "../support/TestProductBase.h"
#include "Thread/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using TestSupport::AllocationCounter;
using namespace Calypter;
using namespace ContextTest;
using namespace ParameterTest;

namespace
{

class SmoothingProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    bool queuesParameterChanges() const override { return smoothing; }
    bool smoothing = true;
};

/** Int parameters of 0..127 under a root of a running engine. */
struct SmootherFixture : ::testing::Test
{
    SmootherFixture()
    {
        parameter.initialise("Level", &plain127(), ParameterValue(int32_t(0)), 1);
        attach(root, parameter);
        root.runningInEngine = true;
        parameter.addListener(&recorder);
    }
    ~SmootherFixture() override
    {
        parameter.removeListener(&recorder);
        root.removeChildren(0, root.getNumChildren(), false);
        // Jobs still queued for the members run while they live.
        context.get<EditResources>().editTransactionFifoSet->drainAll();
    }

    ParameterSmoother& smoother() { return *context.get<EngineResources>().engine->getParameterSmoother(); }

    /** Runs the queued notification jobs and answers what the parameter's listener heard. */
    std::vector<std::string> notifications()
    {
        context.get<EditResources>().editTransactionFifoSet->drainAll();
        return recorder.take();
    }

    /** Processes blocks until no glide runs; the values stored after each block. */
    std::vector<int32_t> runGlide(IntParameter& target)
    {
        std::vector<int32_t> values;
        for (int block = 0; block < 1000 && smoother().getNumActiveSlots() > 0; ++block)
        {
            smoother().process();
            values.push_back(target.getValue().toInt());
        }
        return values;
    }

    /** Appends the child as if the engine were stopped: a running engine
        would wait for a block to take the new child list in. */
    void attach(ServerObject& parent, ServerObject& child)
    {
        const bool running = root.runningInEngine;
        root.runningInEngine = false;
        parent.appendChild(&child);
        root.runningInEngine = running;
    }

    /** Deletes objects of the running engine as the services do: under the
        context's write lock, so that the edit thread's queued jobs never meet
        a half-destroyed object (afterwards they find it gone and are skipped). */
    void deleteUnderWriteLock(std::unique_ptr<IntParameter>& object)
    {
        Context::WriteLock lock(context);
        object.reset();
    }
    void deleteUnderWriteLock(std::vector<std::unique_ptr<IntParameter>>& objects)
    {
        Context::WriteLock lock(context);
        objects.clear();
    }

    std::unique_ptr<IntParameter> makeParameter(const std::string& name, ServerObject& parent)
    {
        auto made = std::make_unique<IntParameter>();
        made->initialise(name, &plain127(), ParameterValue(int32_t(0)), 1);
        attach(parent, *made);
        return made;
    }

    EngineContext context;
    Recorder recorder;
    TestNode root{"Root", &context};
    IntParameter parameter;
};

} // namespace

TEST(ParameterSmootherCoefficients, StepShareOfTheRange)
{
    const struct Case
    {
        float step, range, coefficient;
    } cases[] = {
        {100, 127, 0.75f},  {10, 127, 0.0975f}, {-10, 127, 0.0975f}, {25.4f, 127, 0.0975f},
        {30, 127, 0.1719f}, {44, 127, 0.1719f}, {45, 127, 0.75f},     {0, 127, 0.0975f},
        {0, 0, 0.75f},      {5, 0, 0.75f},      {5, -3, 0.75f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ParameterSmoother::coefficientFor(c.step, c.range), c.coefficient)
            << c.step << " on " << c.range;
}

TEST_F(SmootherFixture, AGlideStoresSilentlyAndNotifiesOnceAtItsEnd)
{
    smoother().smoothTo(&parameter, 100, Object::ChangedInternally);
    EXPECT_EQ(smoother().getNumActiveSlots(), 1);
    EXPECT_EQ(runGlide(parameter), (std::vector<int32_t>{75, 94, 98, 100}));
    EXPECT_EQ(notifications(), (std::vector<std::string>{"changed 100 type 1"}));

    // A small step creeps there with 0.0975 of the way per block.
    smoother().smoothTo(&parameter, 110, Object::ChangedInternally);
    const std::vector<int32_t> creep = runGlide(parameter);
    ASSERT_GE(creep.size(), 20u);
    EXPECT_EQ(creep.front(), 101);
    EXPECT_EQ(creep.back(), 110);
    EXPECT_EQ(notifications(), (std::vector<std::string>{"changed 110 type 1"}));

    // Each retarget of a running glide notifies once more. The write lock
    // holds the edit thread off until the glide has ended, so the listener
    // reads the end value in every notification.
    {
        Context::WriteLock holdEditThread(context);
        smoother().smoothTo(&parameter, 0, Object::ChangedInternally);
        smoother().process();
        smoother().smoothTo(&parameter, 20, 3);
        EXPECT_EQ(smoother().getNumActiveSlots(), 1);
        smoother().process();
        smoother().smoothTo(&parameter, 30, 3);
        runGlide(parameter);
    }
    EXPECT_EQ(parameter.getValue().toInt(), 30);
    EXPECT_EQ(notifications(),
              (std::vector<std::string>{"changed 30 type 3", "changed 30 type 3", "changed 30 type 1"}));
}

TEST_F(SmootherFixture, AZeroRangeGlidesInLargeSteps)
{
    BasicParameterDescriptor single("Test Single Value", 5, 5);
    parameter.notifyValueDescriptorReassigned(&single);
    recorder.take();
    smoother().smoothTo(&parameter, 9, Object::ChangedInternally);
    EXPECT_EQ(runGlide(parameter), (std::vector<int32_t>{8, 9}));
    EXPECT_EQ(notifications(), (std::vector<std::string>{"changed 9 type 1"}));
    parameter.notifyValueDescriptorReassigned(&plain127());
}

TEST_F(SmootherFixture, TheSixtyFifthGlideTakesTheLatestSlot)
{
    std::vector<std::unique_ptr<IntParameter>> others;
    for (int i = 0; i < ParameterSmoother::numSlots; ++i)
    {
        others.push_back(makeParameter("P" + std::to_string(i), root));
        smoother().smoothTo(others.back().get(), 100, Object::ChangedInternally);
    }
    EXPECT_EQ(smoother().getNumActiveSlots(), 64);
    IntParameter& latest = *others.back();
    Recorder latestRecorder;
    latest.addListener(&latestRecorder);

    smoother().smoothTo(&parameter, 50, Object::ChangedInternally);
    EXPECT_EQ(smoother().getNumActiveSlots(), 64);
    EXPECT_EQ(latest.getValue().toInt(), 100);
    context.get<EditResources>().editTransactionFifoSet->drainAll();
    EXPECT_EQ(latestRecorder.take(), (std::vector<std::string>{"changed 100 type 1"}));

    runGlide(parameter);
    EXPECT_EQ(parameter.getValue().toInt(), 50);
    EXPECT_EQ(others.front()->getValue().toInt(), 100);
    EXPECT_EQ(notifications(), (std::vector<std::string>{"changed 50 type 1"}));
    context.get<EditResources>().editTransactionFifoSet->drainAll();
    EXPECT_TRUE(latestRecorder.take().empty());
    latest.removeListener(&latestRecorder);
    deleteUnderWriteLock(others);
}

TEST_F(SmootherFixture, ANotificationTheFullEditQueueRefusesIsPostedAgainInALaterBlock)
{
    const EditTransactionFifo& fifo = context.get<EditResources>().editTransactionFifoSet->getFallbackFifo();
    // The end of a glide; an automated value stored at once (no engine-side
    // smoothing), then one that glides.
    const struct Case
    {
        const char* name;
        bool automated;
        bool smoothing;
        int32_t value;
        const char* told;
    } cases[] = {
        {"a glide's end", false, true, 100, "changed 100 type 1"},
        {"an automated value", true, false, 40, "changed 40 type 3"},
        {"an automated glide", true, true, 90, "changed 90 type 3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::optional<SmoothingProduct> product;
        if (c.smoothing)
            product.emplace();
        {
            TestSupport::EditThreadHold hold(context);
            ASSERT_TRUE(hold.isHolding());
            hold.fillCallingThreadsFifo();
            if (c.automated)
                smoother().enqueueAutomationValue(&parameter, c.value);
            else
                smoother().smoothTo(&parameter, c.value, Object::ChangedInternally);
            for (int block = 0; block < 100 && parameter.getValue().toInt() != c.value; ++block)
                smoother().process();
            ASSERT_EQ(c.value, parameter.getValue().toInt());
            smoother().process();
        }
        ASSERT_TRUE(TestSupport::waitFor([&] { return fifo.getNumEntries() == 0; }));
        EXPECT_EQ(recorder.take(), std::vector<std::string>{}) << "nothing was queued";
        smoother().process();
        EXPECT_EQ(notifications(), (std::vector<std::string>{c.told})) << "told once there is room";
        EXPECT_EQ(smoother().getNumActiveSlots(), 0);
        smoother().process();
        EXPECT_EQ(notifications(), std::vector<std::string>{}) << "told once";
    }
}

TEST_F(SmootherFixture, OnlyTheNewestAutomationValueOfAnObjectApplies)
{
    smoother().enqueueAutomationValue(&parameter, 10);
    smoother().enqueueAutomationValue(&parameter, 20);
    EXPECT_EQ(parameter.getSmootherSlot() != nullptr, true);
    smoother().process();
    EXPECT_EQ(parameter.getValue().toInt(), 20);
    EXPECT_EQ(parameter.getSmootherSlot(), nullptr);
    EXPECT_EQ(smoother().getNumPendingAutomationValues(), 0);
    EXPECT_EQ(notifications(), (std::vector<std::string>{"changed 20 type 3"}));

    // Outside a running engine, and while the object's mutex is busy, values are dropped.
    root.runningInEngine = false;
    smoother().enqueueAutomationValue(&parameter, 30);
    root.runningInEngine = true;
    {
        std::lock_guard<std::mutex> busy(parameter.getObjectMutex());
        std::thread([&] { smoother().enqueueAutomationValue(&parameter, 40); }).join();
    }
    EXPECT_EQ(smoother().getNumPendingAutomationValues(), 0);
    smoother().enqueueAutomationValue(&parameter, 50);
    {
        std::lock_guard<std::mutex> busy(parameter.getObjectMutex());
        std::thread([&] { smoother().process(); }).join();
    }
    EXPECT_EQ(parameter.getValue().toInt(), 20);

    // With engine-side smoothing the automated value glides, with change type 3.
    SmoothingProduct product;
    smoother().enqueueAutomationValue(&parameter, 100);
    smoother().process();
    EXPECT_EQ(smoother().getNumActiveSlots(), 1);
    runGlide(parameter);
    EXPECT_EQ(parameter.getValue().toInt(), 100);
    EXPECT_EQ(notifications(), (std::vector<std::string>{"changed 100 type 3"}));
}

TEST_F(SmootherFixture, TheFiveHundredThirteenthPendingValueIsDropped)
{
    std::vector<std::unique_ptr<IntParameter>> many;
    for (uint32_t i = 0; i <= ParameterSmoother::automationFifoSize; ++i)
    {
        many.push_back(makeParameter("A" + std::to_string(i), root));
        smoother().enqueueAutomationValue(many.back().get(), 7);
    }
    EXPECT_EQ(smoother().getNumPendingAutomationValues(), 512);
    EXPECT_EQ(many.back()->getSmootherSlot(), nullptr);
    // A newer value that finds the FIFO full leaves the pending one in place.
    smoother().enqueueAutomationValue(many.front().get(), 8);
    EXPECT_NE(many.front()->getSmootherSlot(), nullptr);
    smoother().process();
    EXPECT_EQ(smoother().getNumPendingAutomationValues(), 0);
    EXPECT_EQ(many.front()->getValue().toInt(), 7);
    EXPECT_EQ(many[511]->getValue().toInt(), 7);
    EXPECT_EQ(many.back()->getValue().toInt(), 0);

    // The ring goes round: positions are reused after they were taken.
    smoother().enqueueAutomationValue(many.back().get(), 9);
    smoother().process();
    EXPECT_EQ(many.back()->getValue().toInt(), 9);
    deleteUnderWriteLock(many);
}

TEST_F(SmootherFixture, ADeletedObjectLeavesNoPendingValueBehind)
{
    auto doomed = makeParameter("Doomed", root);
    smoother().enqueueAutomationValue(doomed.get(), 33);
    smoother().enqueueAutomationValue(&parameter, 44);
    // Objects of a running engine are deleted under the context's write lock,
    // as the services do: the edit thread's queued jobs then never meet a
    // half-destroyed object.
    deleteUnderWriteLock(doomed);
    smoother().process();
    EXPECT_EQ(parameter.getValue().toInt(), 44);

    // Also when it left its tree before it was deleted.
    auto detached = makeParameter("Detached", root);
    smoother().enqueueAutomationValue(detached.get(), 55);
    root.removeChildren(root.indexOfChild(detached.get()), 1, false);
    deleteUnderWriteLock(detached);
    smoother().process();
    EXPECT_EQ(smoother().getNumPendingAutomationValues(), 0);
}

TEST_F(SmootherFixture, FinishingEndsGlidesInsideTheScope)
{
    TestNode left("Left");
    TestNode right("Right");
    attach(root, left);
    attach(root, right);
    auto inLeft = makeParameter("L", left);
    auto inRight = makeParameter("R", right);
    Recorder leftRecorder;
    inLeft->addListener(&leftRecorder);

    smoother().smoothTo(inLeft.get(), 100, Object::ChangedInternally);
    smoother().smoothTo(inRight.get(), 100, Object::ChangedInternally);
    smoother().smoothTo(&parameter, 100, Object::ChangedInternally);
    smoother().process();
    EXPECT_EQ(inLeft->getValue().toInt(), 75);

    // Without apply: the value stays where it was, nobody hears of it.
    smoother().finishSmoothing(&left, false);
    EXPECT_EQ(smoother().getNumActiveSlots(), 2);
    EXPECT_EQ(inLeft->getValue().toInt(), 75);
    context.get<EditResources>().editTransactionFifoSet->drainAll();
    EXPECT_TRUE(leftRecorder.take().empty());

    // The scope itself is not inside the scope.
    smoother().finishSmoothing(&parameter, true);
    EXPECT_EQ(smoother().getNumActiveSlots(), 2);

    // With apply: the targets are taken at once and notified.
    smoother().enqueueAutomationValue(inLeft.get(), 3);
    smoother().finishSmoothing(nullptr, true);
    EXPECT_EQ(smoother().getNumActiveSlots(), 0);
    EXPECT_EQ(smoother().getNumPendingAutomationValues(), 0);
    EXPECT_EQ(inRight->getValue().toInt(), 100);
    EXPECT_EQ(parameter.getValue().toInt(), 100);
    EXPECT_EQ(inLeft->getValue().toInt(), 75);
    EXPECT_EQ(notifications(), (std::vector<std::string>{"changed 100 type 1"}));
    inLeft->removeListener(&leftRecorder);
    deleteUnderWriteLock(inLeft);
    deleteUnderWriteLock(inRight);
    root.removeChildren(1, 2, false);
}

TEST_F(SmootherFixture, TheAudioStepsAllocateNothing)
{
    // Notifications go to the audio FIFO, as on the engine's audio thread.
    context.get<EditResources>().editTransactionFifoSet->setAudioThreadId(Thread::getCurrentThreadId());
    AllocationCounter counter;
    smoother().enqueueAutomationValue(&parameter, 12);
    smoother().process();
    smoother().smoothTo(&parameter, 120, Object::ChangedInternally);
    smoother().process();
    smoother().smoothTo(&parameter, 60, Object::ChangedInternally);
    for (int i = 0; i < 50; ++i)
        smoother().process();
    smoother().smoothTo(&parameter, 10, Object::ChangedInternally);
    smoother().finishSmoothing(nullptr, true);
    EXPECT_EQ(counter.getCount(), 0u);
    context.get<EditResources>().editTransactionFifoSet->setAudioThreadId(0);
    EXPECT_EQ(parameter.getValue().toInt(), 10);
}

TEST_F(SmootherFixture, ValueChangesOfTypeOneGlideOnTheAudioThread)
{
    // Without the product's engine-side smoothing a change is applied at once.
    parameter.setValue(ParameterValue(int32_t(5)), Object::ChangedInternally);
    EXPECT_EQ(parameter.getValue().toInt(), 5);
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToChange", "changed 5 type 1"}));

    SmoothingProduct product;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load())
        {
            context.get<EngineResources>().engine->processBlock();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Returns once the audio thread has started the glide; the audio thread
    // alone writes the value until the glide has ended, which is told once.
    // The glide may end, and the edit thread tell it, before this thread
    // looks, so the notifications are read after the glide.
    parameter.setValue(ParameterValue(int32_t(100)), Object::ChangedInternally);
    EXPECT_TRUE(TestSupport::waitFor([&] { return smoother().getNumActiveSlots() == 0; }));
    stop.store(true);
    audio.join();
    EXPECT_EQ(parameter.getValue().toInt(), 100);
    EXPECT_FALSE(context.get<EngineResources>().engine->isNotYetProcessing());
    EXPECT_EQ(notifications(), (std::vector<std::string>{"aboutToChange", "changed 100 type 1"}));

    // Change type 2 and values the engine does not read are applied at once.
    parameter.setValue(ParameterValue(int32_t(7)), Object::ChangedInternallyDirect);
    EXPECT_EQ(parameter.getValue().toInt(), 7);
    product.smoothing = false;
    parameter.setValue(ParameterValue(int32_t(8)), Object::ChangedInternally);
    EXPECT_EQ(parameter.getValue().toInt(), 8);
}

TEST_F(SmootherFixture, JobsQueuedFromAThreadRunOnTheEditQueueUnlessTheirObjectIsGone)
{
    ASSERT_EQ(&smoother(), context.getParameterSmoother());
    // The engine's edit thread drains the queues too: while this thread holds
    // the write lock, it runs no job.
    {
        Context::WriteLock lock(context);
        parameter.setValueAsync(ParameterValue(int32_t(42)), 2);
        EXPECT_EQ(0, parameter.getValue().toInt()) << "queued, not applied";
    }
    notifications();
    EXPECT_EQ(42, parameter.getValue().toInt());

    auto gone = makeParameter("Gone", root);
    int ran = 0;
    {
        Context::WriteLock lock(context);
        {
            AllocationCounter counter;
            EXPECT_TRUE(smoother().enqueueFromThread(gone.get(), [&ran] { ++ran; }));
            EXPECT_TRUE(smoother().enqueueFromThread(nullptr, [&ran] { ++ran; }));
            EXPECT_EQ(0u, counter.getCount());
        }
        gone.reset();
    }
    // Returns after every job posted before it has run, here or on the edit thread.
    context.get<EditResources>().editTransactionFifoSet->drainAll();
    EXPECT_EQ(1, ran) << "the job of the deleted object is skipped";
}
