#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class AudioThreadManager;
class Engine;
class MidiSyncManager;
class PatchSlotManager;
class QftManager;
class StreamingManager;
class SystemMeters;
class VoicePool;

/** What the engine's own parts, the server and the products use of the engine context. The engine context
    registers it at the start of its construction and empties a member before it deletes what the member names
    (null before it is made and once torn down); a context without an engine answers an empty one.
*/
struct EngineResources
{
    static constexpr ContextRole role = ContextRole::engine;

    /** The engine (built with the context). */
    Engine* engine = nullptr;
    /** The audio blocks and their threads. */
    AudioThreadManager* audioThreadManager = nullptr;
    /** The musical clock. */
    MidiSyncManager* midiSyncManager = nullptr;
    /** The sound-transition manager with the playing performances. */
    QftManager* qftManager = nullptr;
    /** The streaming buffers and their thread. */
    StreamingManager* streamingManager = nullptr;
    /** The patch slots of the playing performances. */
    PatchSlotManager* patchSlotManager = nullptr;
    /** The voices, vectors and clusters. */
    VoicePool* voicePool = nullptr;
    /** The "Meters" object, present only with a server port. Producers on any thread check for it. */
    SystemMeters* systemMeters = nullptr;
};

} // namespace Calypter
