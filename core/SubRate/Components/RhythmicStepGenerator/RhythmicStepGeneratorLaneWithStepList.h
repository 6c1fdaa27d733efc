#pragma once

#include "Object/Object.h"
#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorLaneBase.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace Calypter
{

/** A lane that holds its step list L (a group of steps that is also a
    SequenceControlledStepList) and answers it as its step list; M is the
    lane's stored message.

    Destruction: the steps of the list are deleted, then the list is
    destroyed, then the sequence control, then the ServerObject part.

    Threads: as RhythmicStepGeneratorLaneBase. */
template <class L, class M>
class RhythmicStepGeneratorLaneWithStepList : public RhythmicStepGeneratorLaneBase
{
    static_assert(std::is_base_of<DynamicSizeObjectGroupBase, L>::value, "the step list is a group of steps");
    static_assert(std::is_base_of<SequenceControlledStepList, L>::value, "the step list offers the step operations");

public:
    using StepList = L;
    using Message = M;

    /** listArguments construct the step list. */
    template <class... ListArguments>
    RhythmicStepGeneratorLaneWithStepList(const std::string& name, std::unique_ptr<SequenceControl> sequenceControl,
                                          ListArguments&&... listArguments)
        : RhythmicStepGeneratorLaneBase(name, std::move(sequenceControl)),
          stepList(std::forward<ListArguments>(listArguments)...)
    {
    }

    ~RhythmicStepGeneratorLaneWithStepList() override
    {
        stepList.deleteChildren(0, stepList.getNumChildren(), Object::ChangedInternallyDirect);
    }

    SequenceControlledStepList* getStepList() override { return &stepList; }
    L& getStepListObject() { return stepList; }
    const L& getStepListObject() const { return stepList; }
    int getNumSteps() const { return stepList.getNumChildren(); }

private:
    L stepList;
};

} // namespace Calypter
