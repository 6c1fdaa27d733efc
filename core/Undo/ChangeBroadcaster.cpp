/*
 * Passes each registration and message on to the listener list, handing listeners the broadcaster
 * itself so they can tell sources apart.
 */
#include "Undo/ChangeBroadcaster.h"

namespace Calypter
{

void ChangeBroadcaster::addChangeListener(ChangeListener* listener)
{
    listeners.add(listener);
}

void ChangeBroadcaster::removeChangeListener(ChangeListener* listener)
{
    listeners.remove(listener);
}

void ChangeBroadcaster::sendChangeMessage()
{
    listeners.call([this](ChangeListener* listener) { listener->changeCallback(this); });
}

} // namespace Calypter
