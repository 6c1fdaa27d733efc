#pragma once

#include "Utility/ListenerList.h"

namespace Calypter
{

class ChangeBroadcaster;

class ChangeListener
{
public:
    virtual ~ChangeListener() = default;
    virtual void changeCallback(ChangeBroadcaster* source) = 0;
};

/** Keeps a list of change listeners (not owned) in registration order. */
class ChangeBroadcaster
{
public:
    ChangeBroadcaster() = default;
    virtual ~ChangeBroadcaster() = default;

    ChangeBroadcaster(const ChangeBroadcaster&) = delete;
    ChangeBroadcaster& operator=(const ChangeBroadcaster&) = delete;

    /** Appends the listener unless it is already present. */
    void addChangeListener(ChangeListener* listener);
    void removeChangeListener(ChangeListener* listener);
    /** Calls every listener (no lock held during the calls; a listener
        removed meanwhile is not called). */
    void sendChangeMessage();

private:
    ListenerList<ChangeListener> listeners;
};

} // namespace Calypter
