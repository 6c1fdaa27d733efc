#pragma once

#include "Parameter/Modulation/FourLanes.h"
#include "Performance/Programs/ProgramVoiceModel.h"
#include "SubRate/Components/PanOutput/PanOutput.h"
#include "SubRate/Components/PcmOsc/PcmOscRenderParams.h"
#include "SubRate/Components/PcmOsc/PcmOscVectorState.h"
#include "SubRate/Components/PitchMod/VoicePitchLanes.h"
#include "SubRate/Components/VoiceAmp/VoiceAmpLanes.h"
#include "SubRate/VoiceModels/VoiceModelVectorProcessor.h"

#include <Poco/UUID.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Calypter
{

class PcmOsc;
class SoundingVoiceVector;
class VoiceModelManager;

namespace Testing
{

/** The simulator's own voice model: a sample player built from the
    framework's voice parts. Its patch holds a PCM oscillator ("Oscillator",
    two velocity layers: 1..63 play multisample lowLayerMultiSample, 64..127
    highLayerMultiSample of the simulator's collection), "Pitch" (with pitch
    bend; its "Tune LFO Modulation" reads voice modulator 1, at intensity 0),
    "Amp", "Voice Modulators" (an LFO, an ADSR envelope and a vector
    envelope) and "Output". The voice parts' modulations live in the voice
    modulators' scope. The voices' vector X and Y controls follow the
    track's joystick (pitch bend for X, controllers 1 and 2 for up and
    down). A voice's key pitch takes the tuning of the scale that applies
    (the performance's when it uses its own, else the program's) and its
    Random 3 value within the program's random pitch range; its pitch adds
    the system's "Master Tune" (VoicePitchFeed). Its pan gains take its
    unison stack's stereo spread, and it falls silent while another patch
    of its program is soloed. A live patch holds its layers' start caches
    for its performance. It asks for voices as an
    instrument's patch does (one voice of cost 10 per note, 100 per vector,
    a new note on a sounding key damps the old one, a mono program
    retriggers its sounding voice).

    Its vector processor does what a renderer needs done before rendering:
    each block it computes the lanes' pitch, advances each playing lane's
    position by its increment (no interpolation, no sound), services the
    oscillator (increment, stream consumption) and computes the amplifier
    and output gains. The amplifier's envelope input is the envelope (voice
    modulator 2). A released voice fades out through the amplifier's fade
    (its floor lowered each block as by a release velocity of
    releaseFadeVelocity), a damped one the same way, faster
    (dampFadeVelocity); either ends once the amplifier reports its lane
    finished. A one-shot voice ends when its sample runs out. A legato
    retrigger moves the voice's pitch to its new key and plays on; any
    other retrigger starts its sample again.

    It takes type 2, the type whose first model the default performance's
    program plays, so that the performance an empty library gives sounds
    through it. The simulator's product registers it
    (SimulatorProduct::registerEffectsAndVoiceModels, through registerIn). */
class SimulatorVoiceModel : public ProgramVoiceModel
{
public:
    static constexpr int32_t modelType = 2;
    /** The fade velocities of a released and of a damped voice: the fade's
        floor falls to 0.498 and to 0.329 of its level a block, and so to 0
        (a factor of 0.5 or more would hold the smallest float). */
    static constexpr int8_t releaseFadeVelocity = -64;
    static constexpr int8_t dampFadeVelocity = -128;
    /** Frames per block that a lane advances by at increment 1.0. */
    static constexpr int32_t blockFrames = 64;
    /** The sample collection the default patch plays: bank id 0, this index. */
    static constexpr uint16_t sampleCollection = 7;
    static constexpr uint32_t lowLayerMultiSample = 0;
    static constexpr uint32_t highLayerMultiSample = 1;

    static Poco::UUID typeUuid();
    /** The built-in UUID of multisample index of the simulator's collection. */
    static Poco::UUID multiSampleUuid(uint32_t index);
    /** Adds the model to the voice-model list unless it is there. */
    static void registerIn(VoiceModelManager& models);

    SimulatorVoiceModel();
    std::string getName() const override { return "Simulator"; }
    bool usesPatchSlots() const override { return true; }
    StateSizes getStateSizes() const override;
    ProgramPatchBase* createPatch(Program* program) override;
    VoiceModelVectorProcessor* createVectorProcessor(SoundingVoiceVector& vector, void* block) override;

    /** Blocks in which a playing lane had read all its stream had filled
        while the stream had more to read: the renderer would have run dry. */
    int64_t getStreamUnderruns() const { return streamUnderruns.load(); }
    void countStreamUnderrun() { streamUnderruns.fetch_add(1, std::memory_order_relaxed); }

    /** The engine's pitch offset of every note its patches start, in
        semitones (the note record's pitch offset); 0 unless set. */
    float getEnginePitchOffset() const { return enginePitchOffset.load(std::memory_order_relaxed); }
    void setEnginePitchOffset(float semitones) { enginePitchOffset.store(semitones, std::memory_order_relaxed); }

private:
    std::atomic<int64_t> streamUnderruns{0};
    std::atomic<float> enginePitchOffset{0.0f};
};

/** The model's state of one vector, written by the synthesis thread that
    runs the vector (and by the voice hooks on the note path of the same
    block sequence). Allocates nothing. */
class SimulatorVectorProcessor : public VoiceModelVectorProcessor
{
public:
    explicit SimulatorVectorProcessor(SoundingVoiceVector& vector);
    /** The voice of the lane begins to sound: its patch starts pitch, amplifier and sample. */
    void startLane(int lane) override;
    /** The amplifier's fade of the lane has run out, or its one-shot sample has. */
    bool hasEnded(int lane) const;

    PcmOscVectorState osc;
    PcmOscRenderParams render;
    VoicePitchInputs pitchInputs;
    /** The tuning of notes 0..127 that the voices' key pitch reads. */
    std::array<float, 128> scaleOffsets{};
    VoicePitchLanes pitch;
    VoiceAmpInputs ampInputs;
    VoiceAmpLanes amp;
    FourFloats ampGain{};
    /** The envelope's output for the four lanes: the amplifier's envelope input. */
    FourFloats envelope = fourFloats(1.0f);
    PanOutput::VoiceGains output;
    /** Each lane's side in its note's unison stack (-1, 0, +1). */
    FourFloats spreadSign{};
    /** Each lane's play position in 6.26 frames from its start frame. */
    std::array<int64_t, 4> position{};
    /** Lanes that play a sample, and lanes whose one-shot sample ran out. */
    uint32_t playing = 0;
    uint32_t finished = 0;
    /** What a wave sequence writes for its oscillator voices, at each
        voice's lane: the vector's wave-sequence block (restart markers, slot
        levels, amplitudes) and pitch block (the pitch lane's offset). */
    std::array<float, 44> waveBlock{};
    std::array<float, 36> pitchBlock{};
    /** Each lane's oscillator start time when the model last saw it start. */
    std::array<uint32_t, 4> startedAt{};

private:
    SoundingVoiceVector& vector;
};

} // namespace Testing
} // namespace Calypter
