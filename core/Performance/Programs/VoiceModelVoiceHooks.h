#pragma once

#include <cstdint>

namespace Calypter
{

class Voice;
class VoiceModelBase;

/** The voice hooks of a voice model, called by the voice with its patch's
    model. Each reaches the voice's patch through its note record; nothing
    without one. Synthesis threads and the note path; allocate nothing. */
struct VoiceModelVoiceHooks
{
    /** A voice begins to sound: the vector's model state when it is the
        vector's first sounding lane, the lane's pitch, the voice's index and
        key, the lane marked active. */
    static void beginVoice(VoiceModelBase& model, Voice& voice);
    static void startVoice(Voice& voice, bool legato);
    static void releaseVoice(Voice& voice);
    static void cutVoice(Voice& voice);
    static void stopVoice(Voice& voice);
    /** The patch's end hook, its voice index back, the lane inactive. */
    static void endVoice(Voice& voice);
    static int32_t queryVoice(Voice& voice, uint8_t what);
};

} // namespace Calypter
