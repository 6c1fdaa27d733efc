#pragma once

#include "Context/ContextRole.h"

namespace Calypter
{

class NoteRecordPool;
class VectorEGPool;
class VoiceAllocatorTable;
class VoiceProvider;
class WaveSequencerSubRateParamsPool;

/** What the voice side (voice allocators, voices, note records, oscillators) uses of its context. The engine
    context registers it at the start of its construction and empties a member before it deletes what the
    member names (null before it is made and once torn down); a context without an engine answers an empty
    one.
*/
struct VoiceResources
{
    static constexpr ContextRole role = ContextRole::voices;

    /** The voice pool as the voice allocators use it. */
    VoiceProvider* voiceProvider = nullptr;
    /** The voice allocators of the sounding tracks. */
    VoiceAllocatorTable* voiceAllocatorTable = nullptr;
    /** The note records of the voices. */
    NoteRecordPool* noteRecordPool = nullptr;
    /** The performances' vector-envelope runs. */
    VectorEGPool* vectorEGPool = nullptr;
    /** The wave sequencers' run-time blocks. */
    WaveSequencerSubRateParamsPool* waveSequencerPool = nullptr;
};

} // namespace Calypter
