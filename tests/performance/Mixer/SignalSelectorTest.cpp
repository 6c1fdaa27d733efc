/*
 * Checks how selectors keep track of the bus or track they point at, and how an effect is switched
 * off. A selector first gets a performance to follow, then resolveSelection() enters it in the
 * registry of its target; either side may be destroyed first, and the other must not keep a stale
 * link. A container passes a performance on to its selectors in the order they were added.
 * Switching an effect off only queues a change, so those tests wait with drainEdits() before they
 * look at the result.
 */
#include "../../context/ContextTestSupport.h"
#include "Object/EditResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Performance/Effects/InsertEffectContainerInfo.h"
#include "Performance/Effects/SignalListFollower.h"
#include "Performance/Mixer/Bus.h"
#include "Performance/Mixer/SignalSelectorRegistry.h"
#include "Performance/Performance.h"
#include "Performance/Tracks/DynamicTrack.h"
#include "Performance/Tracks/MixerSignalSelector.h"
#include "SubRate/Fx/EffectBase.h"
#include "Thread/Thread.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Calypter;
using namespace ContextTest;

namespace
{

/** Two real performances of one context; performanceToken(i) names one.
    Declared before the selectors that follow them, so that it goes last. */
struct Performances
{
    // Any number other than 0 gives the second performance.
    Performance* operator()(int which) { return which == 0 ? &first : &second; }

    // Both performances are built on this context, so it has to be declared before them and is
    // destroyed after them.
    EngineContext context;
    Performance first{"First", context};
    Performance second{"Second", context};
};

using Listed = std::vector<RegisteredSignalSelector*>;

/** A selector that records the performances it is handed. */
class RecordingSelector : public MixerSignalSelector
{
public:
    // The base class is initialised before the members, so it still reads the full name; only then
    // is the string moved into the label.
    RecordingSelector(std::string selectorName, std::vector<std::pair<std::string, PerformanceServices*>>& calls)
        : MixerSignalSelector(selectorName), label(std::move(selectorName)), log(calls)
    {
    }
    void setSignalList(PerformanceServices* performance) override
    {
        // The call is logged and then passed on, so the selector still follows the performance
        // like an ordinary one.
        log.emplace_back(label, performance);
        MixerSignalSelector::setSignalList(performance);
    }

private:
    std::string label;
    // Only a reference, so the list of calls has to outlive the selector. The test declares it
    // first for that reason.
    std::vector<std::pair<std::string, PerformanceServices*>>& log;
};

} // namespace

TEST(SignalSelectorRegistry, ListsEachSelectorOnceInTheOrderAdded)
{
    MixerSignalSelector a("A"), b("B"), c("C");
    SignalSelectorRegistry registry;
    registry.add(a);
    // A second add of a listed selector is ignored and does not give it a second entry.
    registry.add(a);
    registry.add(b);
    EXPECT_EQ(registry.getSelectors(), (Listed{&a, &b}));

    registry.remove(c);
    EXPECT_EQ(registry.getSelectors(), (Listed{&a, &b})) << "removing an unlisted selector changes nothing";
    registry.add(c);
    // Leaves a gap between A and C, which has to close without changing their order.
    registry.remove(b);
    EXPECT_EQ(registry.getSelectors(), (Listed{&a, &c})) << "the middle one goes, the others keep their order";
    EXPECT_EQ(a.getRegistration(), nullptr) << "add and remove leave the registration to the selector";
}

TEST(SignalSelectorRegistry, SelectorsJoinTheRegistryOfWhatTheySelect)
{
    Performances performanceToken;
    Bus bus("Bus 1");
    DynamicTrack track;
    MixerSignalSelector a("A"), b("B");

    // Following no performance, a selection joins no registry.
    a.resolveSelection(nullptr, &bus);
    EXPECT_EQ(a.getRegistration(), nullptr);
    EXPECT_TRUE(bus.getSignalSelectorRegistry().getSelectors().empty());

    a.setSignalList(performanceToken(0));
    b.setSignalList(performanceToken(0));
    // The same call as above, but now a performance is set, so the selector registers with the bus
    // and points back at its registry.
    a.resolveSelection(nullptr, &bus);
    b.resolveSelection(nullptr, &bus);
    EXPECT_EQ(a.getRegistration(), &bus.getSignalSelectorRegistry());
    EXPECT_EQ(bus.getSignalSelectorRegistry().getSelectors(), (Listed{&a, &b}));

    // Re-resolving to the same bus moves the selector to the end.
    a.resolveSelection(nullptr, &bus);
    EXPECT_EQ(bus.getSignalSelectorRegistry().getSelectors(), (Listed{&b, &a}));

    // A track wins over a bus; the selector leaves the bus's registry.
    a.resolveSelection(&track, &bus);
    EXPECT_EQ(a.getRegistration(), &track.getSignalSelectorRegistry());
    EXPECT_EQ(bus.getSignalSelectorRegistry().getSelectors(), (Listed{&b}));
    EXPECT_EQ(track.getSignalSelectorRegistry().getSelectors(), (Listed{&a}));

    // Following no performance any more leaves the registry.
    a.setSignalList(nullptr);
    EXPECT_EQ(a.getRegistration(), nullptr);
    EXPECT_TRUE(track.getSignalSelectorRegistry().getSelectors().empty());

    // A selector that goes leaves its registry.
    {
        MixerSignalSelector passing("Passing");
        // This selector follows the other performance and still appears beside B: a bus has one
        // registry, whichever performance its selectors follow.
        passing.setSignalList(performanceToken(1));
        passing.resolveSelection(nullptr, &bus);
        EXPECT_EQ(bus.getSignalSelectorRegistry().getSelectors(), (Listed{&b, &passing}));
    }
    EXPECT_EQ(bus.getSignalSelectorRegistry().getSelectors(), (Listed{&b}));
}

TEST(SignalSelectorRegistry, EitherSideMayGoFirst)
{
    Performances performanceToken;
    // The objects are held by pointers so that the test can choose in which order they are
    // destroyed.
    auto bus = std::make_unique<Bus>("Bus 1");
    auto track = std::make_unique<DynamicTrack>();
    auto a = std::make_unique<MixerSignalSelector>("A");
    auto b = std::make_unique<MixerSignalSelector>("B");
    auto c = std::make_unique<MixerSignalSelector>("C");
    for (MixerSignalSelector* selector : {a.get(), b.get(), c.get()})
        selector->setSignalList(performanceToken(0));
    a->resolveSelection(nullptr, bus.get());
    b->resolveSelection(nullptr, bus.get());
    c->resolveSelection(track.get(), nullptr);

    // The bus goes while two selectors are still registered with it, and it must clear their
    // registration. C is registered with the track and is not affected.
    bus.reset();
    EXPECT_EQ(a->getRegistration(), nullptr);
    EXPECT_EQ(b->getRegistration(), nullptr);
    EXPECT_EQ(c->getRegistration(), &track->getSignalSelectorRegistry());
    // Destroying a detached selector touches no registry (the bus is gone).
    a.reset();

    // The opposite order: the selector goes first and takes itself out of the track's registry, so
    // the track has nothing left to detach when it is destroyed.
    c.reset();
    EXPECT_TRUE(track->getSignalSelectorRegistry().getSelectors().empty());
    track.reset();
    EXPECT_EQ(b->getRegistration(), nullptr);
}

TEST(InsertEffectContainerInfo, HandsThePerformanceToItsSelectorsInOrder)
{
    Performances performanceToken;
    std::vector<std::pair<std::string, PerformanceServices*>> calls;
    RecordingSelector first("First", calls), second("Second", calls);
    InsertEffectContainerInfo container;

    // With no selector added there is nobody to tell, and the performance is not kept for later:
    // the selectors added below are not handed it.
    container.updateSignalSelectors(performanceToken(0));
    EXPECT_TRUE(calls.empty());

    container.addSignalSelector(first);
    container.addSignalSelector(second);
    // A repeated add is ignored, so the first selector is told once and keeps its place at the
    // front.
    container.addSignalSelector(first);
    EXPECT_EQ(container.getSignalSelectors(), (std::vector<SignalListFollower*>{&first, &second}));

    container.updateSignalSelectors(performanceToken(1));
    const std::vector<std::pair<std::string, PerformanceServices*>> expected = {{"First", performanceToken(1)},
                                                                                {"Second", performanceToken(1)}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(second.getSignalList(), performanceToken(1));

    calls.clear();
    container.removeSignalSelector(first);
    // Null is handed on like any performance, which is how selectors are told to follow none. The
    // removed selector hears nothing.
    container.updateSignalSelectors(nullptr);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, PerformanceServices*>>{{"Second", nullptr}}));
}

// --- Switching an effect off -----------------------------------------------------

namespace
{

/** Waits until the context's edit processing has run everything posted
    from this thread so far. */
void drainEdits(Context& context)
{
    // The flag is atomic because this thread polls it while the edit processing sets it.
    std::atomic<bool> reached{false};
    // Posted last, so when it runs, the edits this thread posted earlier have been run too.
    context.get<EditResources>().editTransactionFifoSet->post(nullptr, [&reached] { reached = true; });
    // Waits at most 10000 steps of one millisecond, about ten seconds, so a stalled queue ends in
    // a failed check and not in a test that hangs.
    for (int i = 0; i < 10000 && !reached; ++i)
        Thread::sleep(1);
    // A fatal check in a helper function returns from the helper only; the calling test carries on
    // after it.
    ASSERT_TRUE(reached);
}

} // namespace

TEST(EffectBase, TheFlagsChooseTheChildrenAndTheWetDryKindItsRange)
{
    const EffectSlotConfiguration configuration;
    // Without flags the effect has no children. Its two parameters still exist, but they have no
    // parent and carry names that mark them as unused.
    EffectBase plain(configuration, 0, 0, 0);
    EXPECT_EQ(plain.getNumChildren(), 0);
    EXPECT_EQ(plain.getEnableSwitch().getParent(), nullptr);
    EXPECT_EQ(plain.getEnableSwitch().getName(), "Effect Enable (unused)");
    EXPECT_EQ(plain.getWetDry().getName(), "Wet/Dry (unused)");
    EXPECT_FALSE(plain.isSwitchedOn());

    // The second argument chooses the range of the wet/dry parameter and the third its start
    // value. Kind 1 runs from -100 to 100, so the middle is fully reachable from both sides; the
    // 50 is a plain start value.
    EffectBase bipolar(configuration, 1, 50, EffectBase::enableFlag | EffectBase::wetDryFlag);
    ASSERT_EQ(bipolar.getNumChildren(), 2);
    EXPECT_EQ(bipolar.getChild(0), &bipolar.getEnableSwitch());
    EXPECT_EQ(bipolar.getChild(0)->getName(), "Enable");
    EXPECT_EQ(bipolar.getEnableSwitch().getParameterDescriptor(), &NamedDescriptors::boolNonModulatable());
    EXPECT_TRUE(bipolar.isSwitchedOn()) << "Enable starts at 1";
    EXPECT_EQ(bipolar.getChild(1)->getName(), "Wet/Dry");
    EXPECT_EQ(bipolar.getWetDry().getStoredValue(), 50);
    const ParameterDescriptor* range = bipolar.getWetDry().getParameterDescriptor();
    EXPECT_EQ(range->getMinIntValue(), -100);
    EXPECT_EQ(range->getMaxIntValue(), 100);

    // Kinds 0 and 2 share the range from 0 to 100. Here only the wet/dry flag is set, so the range
    // does not depend on the enable switch.
    for (int32_t kind : {0, 2})
    {
        EffectBase unipolar(configuration, kind, 0, EffectBase::wetDryFlag);
        EXPECT_EQ(unipolar.getWetDry().getParameterDescriptor()->getMinIntValue(), 0) << kind;
        EXPECT_EQ(unipolar.getWetDry().getParameterDescriptor()->getMaxIntValue(), 100) << kind;
    }
}

TEST(EffectBase, SwitchOffQueuesOneChangeWithoutUndo)
{
    EngineContext context;
    UndoManager undo(0, 0);
    TestNode root("", &context);
    // The root offers an undo manager and says that edits can be undone. The empty undo list at
    // the end is therefore due to the way switchOff() makes its change.
    root.undoManager = &undo;
    root.undoableEdits = true;

    // Without the enable option nothing is asked for.
    const EffectSlotConfiguration configuration;
    auto plain = std::make_unique<EffectBase>(configuration, 0, 0, 0);
    auto effect = std::make_unique<EffectBase>(configuration, 0, 0, EffectBase::enableFlag);
    root.appendChild(plain.get());
    root.appendChild(effect.get());
    Recorder recorder;
    plain->getEnableSwitch().addListener(&recorder);
    effect->getEnableSwitch().addListener(&recorder);

    // This effect has no enable option and already counts as off, so no change may reach the
    // listener.
    plain->switchOff();
    drainEdits(context);
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_FALSE(plain->isSwitchedOn());

    // Switched on: the change waits for the edit processing.
    {
        // The read lock holds back the edit processing until the block ends. Without it the queued
        // change could run before the check, and the effect might already be off.
        Context::ReadLock lock(context);
        effect->switchOff();
        EXPECT_TRUE(effect->isSwitchedOn()) << "still on until the queue runs the change";
    }
    drainEdits(context);
    EXPECT_FALSE(effect->isSwitchedOn());
    // Taking the calls also empties the recorder. One announcement and one change to 0 show that
    // the request led to a single edit, and the recorder starts empty for the next step.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"aboutToChange", "changed 0 type 2"}));
    EXPECT_EQ(undo.getNumTransactions(), 0);
    EXPECT_FALSE(undo.canUndo());

    // Already off: nothing is queued.
    effect->switchOff();
    drainEdits(context);
    EXPECT_TRUE(recorder.take().empty());

    // The recorder was declared last and is destroyed first, so the switches must let go of it
    // before the test ends.
    plain->getEnableSwitch().removeListener(&recorder);
    effect->getEnableSwitch().removeListener(&recorder);
    // The effects belong to the pointers above and are destroyed before the root, so the root
    // gives them up without deleting them.
    root.removeChildren(0, root.getNumChildren(), false);
}
