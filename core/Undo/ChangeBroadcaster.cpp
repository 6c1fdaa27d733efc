#include "Undo/ChangeBroadcaster.h"

#include <algorithm>

namespace Calypter
{

void ChangeBroadcaster::addChangeListener(ChangeListener* listener)
{
    std::lock_guard<std::mutex> guard(lock);
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void ChangeBroadcaster::removeChangeListener(ChangeListener* listener)
{
    std::lock_guard<std::mutex> guard(lock);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void ChangeBroadcaster::sendChangeMessage()
{
    std::vector<ChangeListener*> copy;
    {
        std::lock_guard<std::mutex> guard(lock);
        copy = listeners;
    }
    for (ChangeListener* listener : copy)
    {
        bool stillRegistered;
        {
            std::lock_guard<std::mutex> guard(lock);
            stillRegistered = std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
        }
        if (stillRegistered)
            listener->changeCallback(this);
    }
}

} // namespace Calypter
