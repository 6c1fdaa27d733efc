#include "SubRate/Components/RhythmicStepGenerator/SequenceControl.h"

namespace Calypter
{

SequenceControl::SequenceControl(const std::string& name, int index) : ServerObject(name), recordIndex(index)
{
}

} // namespace Calypter
