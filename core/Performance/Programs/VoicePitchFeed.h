#pragma once

namespace Calypter
{

class SoundingVoiceVector;
class Voice;
struct VoicePitchInputs;

/** What the voice engine tells a voice's pitch (VoicePitchInputs) beyond
    the patch's own settings: per block the system's "Master Tune", per lane
    when its voice starts or moves to a new key the lane's key, the note's
    pitch offset and the key shift the scale look-up takes back out. A voice
    model calls it where it fills its pitch inputs; on the voices' threads,
    lock-free. */
class VoicePitchFeed
{
public:
    /** The block's master tune and bend. */
    static void updateBlock(const SoundingVoiceVector& vector, VoicePitchInputs& inputs);
    /** The voice's key, engine offset (its note's pitch offset) and key
        shift: the shift its performance and track applied to the note when
        "Patch/Prog/Perf Transpose" moves the scale with it, else 0. Also
        updateBlock. */
    static void startLane(const Voice& voice, VoicePitchInputs& inputs);
};

} // namespace Calypter
