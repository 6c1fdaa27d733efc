#pragma once

#include "Object/Object.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "SubRate/Components/RhythmicStepGenerator/SequenceControlledStepList.h"

#include <string>

namespace Calypter
{

/** The steps of a value lane: at most 64 steps of class S, each named by its
    index ("0" ... "2999", then ">2999"); the lane's step operations work on
    them. Creating and deleting steps is a structural change of the lane
    (runEdit: the lane's slot pauses the generator's sub-rate work meanwhile),
    and steps leave the sub-rate side's view before they are deleted.

    Threads: edits on the editing thread; the sub-rate side reads the steps
    through SequenceControlledStepList's copy. */
template <class S>
class RhythmicStepGeneratorStepList : public DynamicSizeObjectGroupBase, public SequenceControlledStepList
{
public:
    using Step = S;
    static constexpr int maxSteps = 64;

    explicit RhythmicStepGeneratorStepList(const std::string& name) : DynamicSizeObjectGroupBase(name) {}
    ~RhythmicStepGeneratorStepList() override { hideStepsFrom(0); }

    std::string getChildStorageTypeName() const override { return S::Message::descriptor()->full_name(); }
    int getMaxNumChildren() const override { return maxSteps; }
    ServerObject* createChild(int index) override { return new S(getIndexName(index)); }
    ServerObject* getStepList() override { return this; }
    const IntParameter* getProbabilityOf(const ServerObject& step) const override
    {
        return &static_cast<const S&>(step).getProbability();
    }

    int createChildrenAt(int index, int count) override
    {
        int created = 0;
        runEdit([&] { created = DynamicSizeObjectGroupBase::createChildrenAt(index, count); });
        return created;
    }

    bool deleteChildren(int index, int count, int changeType) override
    {
        if (changeType == Object::ChangedByUserAction)
            return DynamicSizeObjectGroupBase::deleteChildren(index, count, changeType);
        bool deleted = false;
        runEdit([&] {
            hideStepsFrom(index);
            deleted = DynamicSizeObjectGroupBase::deleteChildren(index, count, changeType);
            refreshStepCache();
        });
        return deleted;
    }

    void onChildrenInserted(int index, int count) override
    {
        DynamicSizeObjectGroupBase::onChildrenInserted(index, count);
        refreshStepCache();
    }
    void onChildrenRemoved(int index, int count) override
    {
        DynamicSizeObjectGroupBase::onChildrenRemoved(index, count);
        refreshStepCache();
    }
    void onChildrenRearranged(const std::vector<int>& newOrder) override
    {
        DynamicSizeObjectGroupBase::onChildrenRearranged(newOrder);
        refreshStepCache();
    }

    /** The step at index, or null outside the list; any thread. */
    S* getStep(int index) const { return static_cast<S*>(getCachedStep(index)); }
    /** The step at index as the editing side sees it, or null. */
    S* getStepObject(int index) const { return dynamic_cast<S*>(getChild(index)); }
};

} // namespace Calypter
