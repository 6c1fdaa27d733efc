// Linked into the test executables that build engine contexts: their engines
// shut down without the long pause and waits of a real instrument.
#include "Engine/Engine.h"

namespace
{

[[maybe_unused]] const bool shortWaits = [] {
    Calypter::Engine::Waits waits;
    waits.shutdownPauseMs = 0;
    waits.taskQueueStopMs = 500;
    waits.threadStopMs = 2000;
    Calypter::Engine::setDefaultWaits(waits);
    return true;
}();

} // namespace
