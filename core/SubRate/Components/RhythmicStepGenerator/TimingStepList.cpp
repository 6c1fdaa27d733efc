#include "SubRate/Components/RhythmicStepGenerator/TimingStepList.h"

#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"

namespace Calypter
{

TimingStep::TimingStep(ParameterDescriptor* stepDescriptor, const std::string& name)
    : ServerObject(name), descriptor(stepDescriptor)
{
}

std::string TimingStep::getStorageTypeName() const
{
    return ZarvProtocolMessage::TimingStep::descriptor()->full_name();
}

TimingStepList::TimingStepList(const std::string& name, ParameterDescriptor* stepDescriptor)
    : DynamicSizeObjectGroupBase(name), descriptor(stepDescriptor)
{
}

ServerObject* TimingStepList::createChild(int index)
{
    return new TimingStep(descriptor, getIndexName(index));
}

} // namespace Calypter
