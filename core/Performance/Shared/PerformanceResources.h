#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class AudioBusRegistry;
template <class T>
class DynamicObjectPoolListeningToSoundLibrary;
class EngineServer;
class PatchSlotPool;
class PerformancePool;
class Scale;

/** What performances, their tracks and their mixer use of their context. The engine context registers it at
    the start of its construction and empties a member before it deletes what the member names (null before it
    is made and once torn down); a context without an engine answers an empty one.
*/
struct PerformanceResources
{
    static constexpr ContextRole role = ContextRole::performances;

    /** The pool of performances ("Performances"); null while the process has no sound library. */
    PerformancePool* performancePool = nullptr;
    /** The pool of scales ("Scales"), following the sound library; null without a library. A scale
        loads from its row: state 2 when that succeeded, else 4. */
    DynamicObjectPoolListeningToSoundLibrary<Scale>* scalePool = nullptr;
    /** The mixer channels of the sounding tracks. */
    AudioBusRegistry* audioBusRegistry = nullptr;
    /** The patch slots as the programs' patches take them. */
    PatchSlotPool* patchSlotPool = nullptr;
    /** The server that the context made and owns (the engine starts and stops it), or null when none
        was made. */
    EngineServer* engineServer = nullptr;
};

} // namespace Calypter
