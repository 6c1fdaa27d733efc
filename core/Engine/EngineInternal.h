#pragma once

// Engine's nested classes used by more than one of its source files.

#include "Context/SharedThreadTimer.h"
#include "Engine/Engine.h"

namespace Calypter
{

/** Writes the settings files once, on the shared timer thread. */
class Engine::GlobalSettingsWriteTimer : public SharedThreadTimer
{
public:
    explicit GlobalSettingsWriteTimer(Engine& owner) : engine(owner) {}
    ~GlobalSettingsWriteTimer() override { stopTimer(engine.getContext(), true); }

    void timerCallback() override
    {
        // Stopped first: a change made during the write schedules another.
        stopTimer(engine.getContext(), false);
        engine.writePreferencesShared();
    }

private:
    Engine& engine;
};

} // namespace Calypter
