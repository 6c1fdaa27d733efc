#include "Object/EditResources.h"
#include "ParameterTestSupport.h"

#include "Engine/EngineContext.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/Modulation/ModulationSourceSelectorList.h"

#include "SubRate/Modulation/ModulationSource.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Calypter;
using ParameterTest::FixedSource;
using ParameterTest::ScopeNode;

namespace
{

/** A four-output source that keeps the selectors pointing at it, as
    modulators and macros do. */
class ListedSource : public FixedSource
{
public:
    using FixedSource::FixedSource;
    ~ListedSource() override { selectors.detachAll(); }
    bool hasOutput(int32_t outputIndex) const override { return outputIndex >= 0 && outputIndex < 4; }
    void addSelector(ModulationSourceSelector* selector) override { selectors.add(selector); }
    void removeSelector(ModulationSourceSelector* selector) override { selectors.remove(selector); }

    ModulationSourceSelectorList selectors;
};

/** A node below the scope owning the selectors it adds. */
class Holder : public ServerObject
{
public:
    explicit Holder(const std::string& name) : ServerObject(name) {}
    ~Holder() override { removeChildren(0, getNumChildren(), true); }
    ModulationSourceSelector& add(const std::string& name, int32_t sourceId)
    {
        auto* selector = new ModulationSourceSelector(name);
        appendChild(selector);
        selector->setValue(ParameterValue(sourceId), Object::ChangedInternallyDirect);
        return *selector;
    }
};

struct SelectorFixture
{
    SelectorFixture()
    {
        scope.appendChild(holder);
    }
    /** The holder and its selectors go while the sources still exist; the
        scope holds nothing else of the fixture's. */
    ~SelectorFixture()
    {
        const int index = scope.indexOfChild(holder);
        if (index >= 0)
            scope.removeChildren(index, 1, true);
    }
    ListedSource modulator3{fourFloats(0.25f)};
    ListedSource modulator1{fourFloats(0.5f)};
    ScopeNode scope;
    /** Owned by the fixture: the scope's destructor only detaches its children. */
    Holder* holder = new Holder("Holder");
};

} // namespace

TEST(ModulationSourceSelector, CachesItsSourceAndStandsInItsList)
{
    SelectorFixture f;
    for (int32_t id = 470; id <= 473; ++id)
        f.scope.sources[id] = &f.modulator3;
    for (int32_t id = 462; id <= 465; ++id)
        f.scope.sources[id] = &f.modulator1;

    ModulationSourceSelector& selector = f.holder->add("0", 471);
    EXPECT_EQ(&f.modulator3, selector.getCachedSource());
    EXPECT_EQ(1, f.modulator3.selectors.size());

    // Modulator 3 of the range from 458 moves to index 1: its output 1 is 463.
    f.modulator3.selectors.moveSourceIds(458, 1, 4);
    EXPECT_EQ(463, selector.getSourceId());
    EXPECT_EQ(&f.modulator1, selector.getCachedSource());
    EXPECT_TRUE(f.modulator3.selectors.isEmpty());
    EXPECT_EQ(1, f.modulator1.selectors.size());

    // An id that stays only asks for a resolve; "Off" caches the off source.
    f.modulator1.selectors.moveSourceIds(458, 1, 4);
    EXPECT_EQ(463, selector.getSourceId());
    f.modulator1.selectors.resetAll();
    EXPECT_EQ(0, selector.getSourceId());
    ASSERT_NE(nullptr, selector.getCachedSource());
    EXPECT_EQ(ModulationSource::CategoryOff, selector.getCachedSource()->getCategory());
    EXPECT_TRUE(f.modulator1.selectors.isEmpty());
}

TEST(ModulationSourceSelector, SnapshotKeepsEverySelectorsOwnId)
{
    SelectorFixture f;
    for (int32_t id = 458; id <= 461; ++id)
        f.scope.sources[id] = &f.modulator1;
    EXPECT_TRUE(f.modulator1.selectors.snapshot(&f.modulator1).entries.empty());
    ModulationSourceSelector& first = f.holder->add("0", 459);
    ModulationSourceSelector& second = f.holder->add("1", 460);

    const ModulationSourceSelectorList::Snapshot snapshot = f.modulator1.selectors.snapshot(&f.modulator1);
    EXPECT_EQ(&f.modulator1, snapshot.owner);
    ASSERT_EQ(2u, snapshot.entries.size());
    EXPECT_EQ(459, snapshot.entries[0].sourceId);
    EXPECT_EQ(first.getFullPath(), snapshot.entries[0].path);
    EXPECT_EQ(460, snapshot.entries[1].sourceId);
    EXPECT_EQ(second.getFullPath(), snapshot.entries[1].path);
}

TEST(ModulationSourceSelector, DeletedSelectorsLeaveTheirSourcesList)
{
    SelectorFixture f;
    f.scope.sources[458] = &f.modulator1;
    f.holder->add("0", 458);
    f.holder->add("1", 458);
    EXPECT_EQ(2, f.modulator1.selectors.size());
    f.holder->deleteChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_EQ(1, f.modulator1.selectors.size());
    f.holder->deleteChildren(0, 1, Object::ChangedInternallyDirect);
    EXPECT_TRUE(f.modulator1.selectors.isEmpty());
}

TEST(ModulationBase, SourceOffOrAZeroIntensitySourceContributesNothing)
{
    ScopeNode scope;
    FixedSource full(fourFloats(1.0f));
    FixedSource zero(fourFloats(0.0f));
    scope.sources[458] = &full;
    scope.sources[462] = &zero;
    IntParameter target("Target");
    scope.addParameter(&target, "Target", &ParameterTest::modulatable127(), ParameterValue(int32_t(0)), 1);

    Modulation& off = ParameterTest::addModulation(target, 0, 127);
    Modulation& scaledAway = ParameterTest::addModulation(target, 458, 127, 462);
    Modulation& plain = ParameterTest::addModulation(target, 458, 127);
    const FourFloats one = fourFloats(1.0f);
    EXPECT_EQ(fourFloats(0.0f), off.computeModulation(nullptr, one));
    EXPECT_EQ(0, off.getCost());
    EXPECT_EQ(fourFloats(0.0f), scaledAway.computeModulation(nullptr, one));
    EXPECT_EQ(fourFloats(1.0f), plain.computeModulation(nullptr, one));
    EXPECT_EQ(200, plain.getCost());
    const ModulationBase::ValueAndDelta pair = plain.computeModulationPair(nullptr, fourFloats(0.5f));
    EXPECT_EQ(fourFloats(0.5f), pair.value);
    EXPECT_EQ(fourFloats(0.0f), pair.delta);
    EXPECT_TRUE(plain.hasOutput(0));
    EXPECT_FALSE(plain.hasOutput(1));
    scope.removeChildren(0, scope.getNumChildren(), false);
}

// The engine's threads never fill a selector's cache themselves: one job goes
// to the edit-transaction path and, until it ran, evaluations look the id up.
TEST(ModulationSourceSelector, UnresolvedSelectorPostsOneJobAndResolvesDirectlyMeanwhile)
{
    EngineContext context;
    ScopeNode scope(&context);
    FixedSource late(fourFloats(0.75f));
    IntParameter target("Target");
    scope.addParameter(&target, "Target", &ParameterTest::modulatable127(), ParameterValue(int32_t(0)), 1);
    Modulation& modulation = ParameterTest::addModulation(target, 500, 127);
    ModulationSourceSelector& selector = modulation.getSourceSelector();
    ASSERT_EQ(nullptr, selector.getCachedSource());
    // The source appears after the id was set.
    scope.sources[500] = &late;

    std::atomic<int> evaluations{0};
    std::atomic<bool> wrongValue{false};
    std::thread engine;
    {
        // Jobs run under the context's lock: holding it keeps the job from
        // running, so its pending flag stays up meanwhile.
        Context::WriteLock hold(context);
        engine = std::thread([&] {
            while (selector.getCachedSource() == nullptr)
            {
                if (modulation.computeModulation(nullptr, fourFloats(1.0f)) != fourFloats(0.75f))
                    wrongValue = true;
                evaluations.fetch_add(1);
            }
        });
        // Once one job is on its way, many more evaluations post none (the
        // flag is only cleared by that job) and leave the cache alone.
        while (!selector.isResolvePending())
            std::this_thread::yield();
        const int atPending = evaluations.load();
        while (evaluations.load() < atPending + 200)
            std::this_thread::yield();
        EXPECT_TRUE(selector.isResolvePending());
        EXPECT_EQ(nullptr, selector.getCachedSource());
    }
    // The edit-transaction thread, or this one, runs the job; the engine
    // thread stops once the cache is filled.
    context.get<EditResources>().editTransactionFifoSet->drainAll();
    engine.join();
    // The job clears the flag after filling the cache.
    while (selector.isResolvePending())
        std::this_thread::yield();

    EXPECT_FALSE(wrongValue.load());
    EXPECT_EQ(&late, selector.getCachedSource());
    scope.removeChildren(0, scope.getNumChildren(), false);
}

TEST(ModulationSourceSelector, ResolveJobOfADeletedSelectorIsSkipped)
{
    EngineContext context;
    ScopeNode scope(&context);
    FixedSource late(fourFloats(0.75f));
    Holder* holder = new Holder("Holder");
    scope.appendChild(holder);
    ModulationSourceSelector& selector = holder->add("0", 500);
    scope.sources[500] = &late;
    {
        Context::WriteLock hold(context);
        selector.requestResolve();
        ASSERT_TRUE(selector.isResolvePending());
        holder->deleteChildren(0, 1, Object::ChangedInternallyDirect);
    }
    context.get<EditResources>().editTransactionFifoSet->drainAll();
    scope.deleteChildren(0, scope.getNumChildren(), Object::ChangedInternallyDirect);
}

TEST(ModulationSourceSelector, StoredOutputIndexesApplyOnlyToFourOutputSources)
{
    struct Case
    {
        int32_t type;
        int32_t outputIndex;
        int32_t legacyIndex;
        int32_t expectedId;
    };
    const Case cases[] = {
        {267, 2, 0, 256},  // "Velocity" has one output: the index is ignored
        {313, 1, 0, 447},  // "Performance Vector EG" output 1
        {313, 0, 2, 448},  // the legacy index stands in for a missing one
        {313, 5, 0, 0},    // no fifth output: "Off"
        {313, -1, 0, 0},
        {10003, 0, 3, 458 + 12 + 3},
    };
    for (const Case& c : cases)
    {
        ModulationSourceSelector selector("Source");
        ZarvProtocolMessage::ModulationSource stored;
        stored.set_type(c.type);
        stored.set_output_index(c.outputIndex);
        selector.readFromMessage(stored, c.legacyIndex);
        EXPECT_EQ(c.expectedId, selector.getSourceId()) << c.type << "/" << c.outputIndex << "/" << c.legacyIndex;
    }
}
