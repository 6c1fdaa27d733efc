#include "SubRate/Components/WaveSequencer/XR9WaveSequencer.h"

namespace Calypter
{

XR9WaveSequencer::XR9WaveSequencer(const std::string& name, int32_t index) : ServerObject(name), layerIndex(index)
{
}

void XR9WaveSequencer::writeToMessage(Message& message) const
{
    message.CopyFrom(stored);
}

void XR9WaveSequencer::readFromMessage(const Message& message)
{
    stored.CopyFrom(message);
}

} // namespace Calypter
