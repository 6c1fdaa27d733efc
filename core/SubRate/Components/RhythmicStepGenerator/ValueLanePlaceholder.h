#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneWithStepList.h"

#include <string>

namespace Calypter
{

/** The steps of a placeholder lane: one plain object per stored step (every
    step plays with probability 100). */
class PlaceholderStepList : public DynamicSizeObjectGroupBase, public SequenceControlledStepList
{
public:
    static constexpr int maxSteps = 64;

    explicit PlaceholderStepList(const std::string& name) : DynamicSizeObjectGroupBase(name) {}

    int getMaxNumChildren() const override { return maxSteps; }
    ServerObject* createChild(int index) override { return new ServerObject(getIndexName(index)); }
    ServerObject* getStepList() override { return this; }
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
};

/** The value lane of one lane type until the typed lanes exist: it keeps its
    one-of member as stored, has as many steps as the member, owns its
    sequence control (record index = the slot's index) and follows it per
    voice. A slot of type 0, 1 or 2 holds one and stores no member.

    Threads: edits on the editing thread; the per-voice step operations of
    the lane base on the sub-rate threads. */
class ValueLanePlaceholder : public RhythmicStepGeneratorLaneWithStepList<PlaceholderStepList,
                                                                          ZarvProtocolMessage::RhythmicStepGeneratorLane>
{
public:
    ValueLanePlaceholder(const std::string& name, int laneIndex, bool loopRangeOnly, int32_t type);
    ~ValueLanePlaceholder() override;

    int32_t getLaneType() const { return laneType; }
    /** The lane's name text: the object name of its type ("Volume Lane", ...). */
    std::string getNameText() const { return objectNameOfType(laneType); }

    /** The object name of its type and a blank. */
    std::string getDefaultNamePrefix() const override { return getNameText() + " "; }
    /** Writes the kept member (types 3..13; nothing for others). */
    void writeToLaneMessage(ZarvProtocolMessage::RhythmicStepGeneratorLane& message) const override;
    /** Keeps the member of the lane type (its default when the message holds
        another or none) and takes as many steps as it holds. */
    void readFromLaneMessage(const ZarvProtocolMessage::RhythmicStepGeneratorLane& message) override;

    /** The object name of a lane type ("Volume Lane" for 0 to 2 and unknown types). */
    static const char* objectNameOfType(int32_t type);

private:
    void resizeSteps(int count);

    const int32_t laneType;
    /** The member's serialised bytes. */
    std::string member;
};

} // namespace Calypter
