#pragma once

#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/FourLanes.h"
#include "Performance/Oscillators/MultiSampleSet.h"
#include "Pool/PoolObject.h"
#include "SubRate/Components/PcmOsc/PcmOsc.pb.h"
#include "SubRate/Components/PcmOsc/PcmOscInitOverrides.h"
#include "SubRate/Components/PcmOsc/PcmOscRenderParams.h"
#include "SubRate/Components/PcmOsc/PcmOscVectorState.h"
#include "Utility/SharedFunctions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class Context;
class MultiSampleBase;
class MultiSampleKeyZoneBase;
class SampleDataSourceBase;
class SoundingVoiceVector;
class Voice;

/** The sample-playback oscillator of a voice model. As a model object it
    holds "MultiSample Set", "Frequency Offset" (tenths of Hz, -100..100) and
    "Use Alternate Offset", stored as one PcmOsc message. As a voice
    component it chooses, when a lane starts, the velocity layer, key zone
    and sample, and fills the lane of the vector's render block (data
    pointer, loop, increment, gains, channels, stream, decoding); then keeps
    the increment in step with the lane's pitch, feeds the stream and tells
    when a one-shot lane has run out.

    Model operations run on the edit side. Voice operations run on the
    synthesis thread of the vector, lock-free and allocation-free: they never
    load. Start-cache references are taken and given back by jobs of at most
    16 trivially copyable bytes posted to the context's edit queue (the
    calling thread's own ring); a lane marks a reference held only once its
    job was posted, and a give-back that finds the ring full is kept by the
    cache itself, for the edit thread to make once the jobs queued before it
    have run; the lane keeps no pointer into the bank. */
class PcmOsc : public TypedStorableObjectBase<ZarvProtocolMessage::PcmOsc, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::PcmOsc;
    using State = PcmOscVectorState;
    using RenderParams = PcmOscRenderParams;
    /** The renderer's frame positions of the four lanes, relative to each start frame. */
    using PlayPositions = std::array<int64_t, 4>;

    /** The largest increment before the frequency offset: just under 16.0 in 6.26. */
    static constexpr int32_t maxIncrement = 1073741820;

    explicit PcmOsc(const std::string& name = "PcmOsc");
    ~PcmOsc() override;

    // --- Model ------------------------------------------------------------------
    void writeToMessage(Message& message) const override;
    /** Field 4 is ignored. */
    void readFromMessage(const Message& message) override;
    /** Once until released: when a layer keeps its sample starts cached, or
        when forced, each such layer (every layer when forced) acquires. */
    virtual void acquireSampleStarts(PoolObject::LoadStatusListener* listener, bool force);
    /** When held: the layers that keep their starts cached give one back. */
    virtual void releaseSampleStarts();
    bool holdsSampleStarts() const { return sampleStartsHeld; }
    /** The velocity layer the lane plays (its zone index); null when none. */
    virtual MultiSampleSetVelocityZoneBase* getVoiceZone(const State& state, int lane) const;

    MultiSampleSet& getMultiSampleSet() { return multiSampleSet; }
    IntParameter& getFrequencyOffsetParameter() { return frequencyOffset; }
    BoolParameter& getUseAlternateOffsetParameter() { return useAlternateOffset; }

    // --- Voices -----------------------------------------------------------------
    /** A plain note-on: the lane's layer plays its multisample (true), or a
        wave-sequence layer hands the note to its sequencer (false; when the
        note's block continues an active block of the same sequencer, the
        lane's restart marker in the patch's wave-sequence block becomes 0). A voice
        the sequencer refuses stays silent and its note record lets go of its
        wave-sequence block (back to the pool once no user is left), on the
        thread that begins voices (the pool's list thread). */
    bool startVoice(Voice& voice, State& state, RenderParams& render, float notePitch, float level);
    /** A new sequencer step on a sounding lane. */
    bool restartVoiceWithOverrides(Voice& voice, State& state, RenderParams& render, float notePitch,
                                   const PcmOscInitOverrides& overrides);
    /** A held step with a new level: the gains again; false when the layer,
        multisample, key zone or sample is missing. */
    bool updateVoiceLevel(Voice& voice, State& state, RenderParams& render, float notePitch,
                          const MultiSampleBase* multiSample, float level);
    /** The lane's sample choice; false leaves the lane to be cleared by the caller. */
    bool startSample(Voice& voice, State& state, RenderParams& render, float notePitch, float level,
                     const MultiSampleBase* multiSample, const MultiSampleSetVelocityZoneBase& zone,
                     const PcmOscInitOverrides* overrides);
    /** The increment for the lane's pitch (recomputed only when it moved or
        when forced), plus the frequency offset. */
    void updatePitchIncrement(Voice& voice, State& state, RenderParams& render, bool force);
    /** Once per sub-rate block: true while the lane is alive. */
    bool serviceVoice(Voice& voice, State& state, RenderParams& render, const PlayPositions& positions);
    /** serviceVoice for each lane set in laneMask (bit per lane) and active in
        the vector; bit per alive lane. */
    uint32_t serviceVoices(SoundingVoiceVector& vector, State& state, RenderParams& render,
                           const PlayPositions& positions, uint32_t laneMask);
    /** Gives the lane's start-cache reference back and stops its stream. */
    void stopVoice(const SoundingVoiceVector& vector, State& state, RenderParams& render, int lane);
    /** The lane silent: no data source, stream or data pointer. */
    void clearVoice(Voice& voice, State& state, RenderParams& render);
    /** clearVoice and gains 0. */
    void silenceVoice(Voice& voice, State& state, RenderParams& render);
    /** A one-shot lane not driven by a sequence whose position reached its end. */
    static bool isVoiceFinished(const RenderParams& render, const PlayPositions& positions, int lane)
    {
        const size_t i = static_cast<size_t>(lane & 3);
        return render.oneShot[i] != 0 && positions[i] >= render.end[i] && render.drivenBySequence[i] == 0;
    }
    /** "Frequency Offset" of the lane in tenths of Hz (modulated when it has modulations). */
    float getFrequencyOffset(const SoundingVoiceVector* vector, int lane) const;

    /** The sample scramble mask for data of the multisample's bank: the
        system mask for unencoded data of a scrambled bank, else 0. */
    static uint16_t scrambleMaskFor(const MultiSampleBase& multiSample, bool encoded);

    /** 2^(x / 786432) in 8.24 from the shared table, limited to 268435455, x 4;
        x is in 16.16 semitones. */
    static int32_t computeIncrement(int32_t x, int32_t* ratio = nullptr)
    {
        return incrementFromRatio(semitonesToRatioFixed(x), ratio);
    }
    /** computeIncrement from the table's ratio for x. */
    static int32_t incrementFromRatio(uint32_t tableRatio, int32_t* ratio = nullptr)
    {
        const uint32_t r = std::min<uint32_t>(tableRatio, 268435455u);
        if (ratio != nullptr)
            *ratio = static_cast<int32_t>(r);
        return static_cast<int32_t>(r * 4u);
    }

protected:
    /** The set's layers acquire their sample starts as acquireSampleStarts
        describes; false (nothing taken) when no layer keeps them cached and
        force is off. */
    static bool acquireSetSampleStarts(MultiSampleSet& set, PoolObject::LoadStatusListener* listener, bool force);
    /** Every layer of the set gives one acquisition back. */
    static void releaseSetSampleStarts(MultiSampleSet& set);
    bool sampleStartsHeld = false;

private:
    /** The frequency offsets of the four lanes (tenths of Hz). */
    FourFloats getFrequencyOffsets(const SoundingVoiceVector* vector) const;
    /** updatePitchIncrement of one lane of the vector with its frequency offset. */
    [[gnu::always_inline]] static inline void updateLaneIncrement(const SoundingVoiceVector& vector, int lane,
                                                                  State& state, RenderParams& render, bool force,
                                                                  float frequencyOffset);
    /** serviceVoice's steps after the increment: start block, stream, end. */
    [[gnu::always_inline]] static inline bool serviceLaneAfterIncrement(Context& context, int lane, State& state,
                                                                        RenderParams& render,
                                                                        const PlayPositions& positions,
                                                                        uint32_t blockCounter);
    /** serviceVoice of one lane with its frequency offset and the block counter. */
    [[gnu::always_inline]] static inline bool serviceLane(Context& context, const SoundingVoiceVector& vector,
                                                          int lane, State& state, RenderParams& render,
                                                          const PlayPositions& positions, float frequencyOffset,
                                                          uint32_t blockCounter);
    /** startSample's pitch step: the sample's pitch at A4, root key, fixed
        pitch and detune, then the lane's increment. */
    [[gnu::always_inline]] inline void startLanePitch(Voice& voice, State& state, RenderParams& render, float notePitch,
                                                      const MultiSampleKeyZoneBase& keyZone,
                                                      const SampleDataSourceBase& source,
                                                      const MultiSampleSetVelocityZoneBase& zone,
                                                      const PcmOscInitOverrides* overrides);
    /** startSample's start point: the overrides' offset, else the layer's
        alternate or plain one as "Use Alternate Offset" chooses. */
    [[gnu::always_inline]] inline int32_t startChoiceFor(Voice& voice, const MultiSampleSetVelocityZoneBase& zone,
                                                         const PcmOscInitOverrides* overrides) const;
    /** startSample's last step: a reference on the cached start at start
        while the lane plays, when the layer keeps its starts cached. */
    [[gnu::always_inline]] static inline void holdStartCache(const SoundingVoiceVector& vector, State& state, int lane,
                                                             const MultiSampleSetVelocityZoneBase& zone,
                                                             SampleDataSourceBase* source, int32_t start);
    static void clearLane(const SoundingVoiceVector& vector, State& state, RenderParams& render, int lane);
    /** Posts the give-back of the lane's reference; when the ring is full the
        cache keeps it for the edit thread (SampleStartCache::deferRelease),
        so that nothing on the lane points into the bank afterwards. */
    static void releaseLaneStartCache(const SoundingVoiceVector& vector, State& state, int lane);

    MultiSampleSet multiSampleSet;
    IntParameter frequencyOffset;
    BoolParameter useAlternateOffset;
};

} // namespace Calypter
