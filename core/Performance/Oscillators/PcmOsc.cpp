/*
 * Plays multisamples on the four lanes of a voice vector. startVoice finds the lane's zone and
 * lets a wave sequence drive the lane or plays the zone's own multisample; both lead to
 * startSample, which fills the lane's entries in State and RenderParams. While the lane sounds,
 * serviceVoice or serviceVoices renew its increment, report consumed stream data and tell whether
 * it still plays. clearLane gives back the stream and the start-cache reference, so it has to run
 * before a lane's source or stream is overwritten. Cache references are taken and returned by jobs
 * posted to the edit side.
 */
#include "Performance/Oscillators/PcmOsc.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneBase.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/BoolParameterDescriptor.h"
#include "Parameter/ModulationIntensityParameterDescriptor.h"
#include "Parameter/NamedDescriptors.h"
#include "Performance/Notes/VoiceNoteRecord.h"
#include "Performance/Notes/WaveSequencerSubRateParams.h"
#include "Performance/Oscillators/MultiSampleSetVelocityZone.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "Pool/BackgroundLoader.h"
#include "SubRate/Components/PitchMod/PitchDescriptorInstances.h"
#include "Utility/SampleScrambleMask.h"
#include "Utility/SharedFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Calypter
{
namespace
{

constexpr int64_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t int32Min = std::numeric_limits<int32_t>::min();

// Pitch sums are built in 64 bits and clamped here, because plain narrowing could turn a very high
// pitch into a very low one.
int32_t saturate(int64_t value)
{
    return static_cast<int32_t>(std::clamp(value, int32Min, int32Max));
}

/** Float semitones to 16.16 fixed point, saturating at +-32767 semitones. */
inline int32_t toFixed(float semitones)
{
    // 1.5 semitones give 98304. The clamp comes before the scaling so that the product fits: 32767
    // x 65536 = 2147418112, just under the int32_t limit.
    return static_cast<int32_t>(std::clamp(semitones, -32767.0f, 32767.0f) * 65536.0f);
}

/** Octave x 12 + transpose + tune x 0.01 semitones, 16.16. */
int32_t overridePitchOffset(const PcmOscInitOverrides& overrides)
{
    // Octave 1, transpose 2 and tune 50 make 12 + 2 + 0.5 = 14.5 semitones, 950272 in 16.16.
    return toFixed(overrides.octave * 12.0f + overrides.transpose + overrides.tune * 0.01f);
}

/** A job the synthesis threads post fits std::function's inline room. */
template <typename Job>
constexpr bool fitsInline()
{
    // A larger capture could make std::function allocate memory on a synthesis thread.
    return sizeof(Job) <= 16 && std::is_trivially_copyable_v<Job>;
}

bool postJob(const SoundingVoiceVector& vector, EditTransactionFifo::Job job)
{
    // False means the job will not run, either for want of a queue set or because the queue
    // refused it. Callers must handle that, or a cache reference would be lost or wrongly counted.
    EditTransactionFifoSet* queues = vector.getEditResources().editTransactionFifoSet;
    return queues != nullptr && queues->post(nullptr, std::move(job));
}

// --- startSample's steps ---------------------------------------------------------------

/** The note's key, moved by the overrides' pitch offset, tune, octave and transpose. */
[[gnu::always_inline]] inline int32_t sampleKey(float notePitch, const PcmOscInitOverrides* overrides)
{
    // The note is floored before the overrides are added, and the sum is then cut towards zero. A
    // pitch of 60.7 with octave -1 and tune 50 gives 60 + 0.5 - 12 = 48.5, so key 48. A sum of
    // -0.5 gives key 0, which startSample still accepts.
    int32_t key = static_cast<int32_t>(std::floor(notePitch));
    if (overrides != nullptr)
        key = static_cast<int32_t>(static_cast<float>(key) + overrides->pitchOffset + overrides->tune * 0.01f
                                   + overrides->octave * 12.0f + overrides->transpose);
    return key;
}

/** The lane's data source and the scramble mask of unencoded data of a
    scrambled bank; true when the data is encoded. */
[[gnu::always_inline]] inline bool setLaneSource(PcmOscVectorState& state, PcmOscRenderParams& render, size_t lane,
                                                 const MultiSampleBase& multiSample, SampleDataSourceBase& source)
{
    // This raw pointer is what clearLane later uses to give the cache reference back, so it stays
    // set as long as the lane holds one.
    state.dataSource[lane] = &source;
    render.bytesPerSample[lane] = source.getBytesPerSample();
    const bool encoded = source.hasChannelInfo();
    render.encoded[lane] = encoded ? 1 : 0;
    render.scrambleMask[lane] = PcmOsc::scrambleMaskFor(multiSample, encoded);
    return encoded;
}

/** The frames a lane plays: from its start point to the sample's last frame. */
struct SampleSpan
{
    int32_t start;
    int32_t last;
    int32_t loopStart;
    bool oneShot;
};

// The start choice moves only the first frame; last frame and loop start are the sample's own. All
// of them are counted from the beginning of the sample.
[[gnu::always_inline]] inline SampleSpan spanOf(const SampleBase& sample, int32_t startChoice)
{
    SampleSpan span;
    span.start = static_cast<int32_t>(sample.getStart(startChoice));
    span.last = sample.getLastFrame();
    span.loopStart = static_cast<int32_t>(sample.getLoopStart());
    span.oneShot = sample.isOneShot();
    return span;
}

/** The lane's loop and data pointer at the span's start, which must be
    cached, and a stream for what lies beyond the cached start; false when
    the start is not loaded or no stream is to be had. */
[[gnu::always_inline]] inline bool mapLaneStart(Context& context, PcmOscVectorState& state, PcmOscRenderParams& render,
                                                size_t lane, SampleDataSourceBase& source, const SampleSpan& span)
{
    const int32_t a = span.start;
    const int32_t b = span.last;
    const int32_t c = span.loopStart;
    const bool oneShot = span.oneShot;

    // The cached start must be loaded.
    if (a < 0 || b < a || !source.isCacheLoadedAt(a, false))
        return false;
    render.oneShot[lane] = oneShot ? 1 : 0;
    // Both loop ends are played, hence the + 1: last frame 999 and loop start 200 give a length of
    // 800.
    render.loopLength[lane] = oneShot ? 0 : b - c + 1;
    // Render positions count from the start point. With start 100, loop start 200 and last frame
    // 999, the loop starts at 100 and the end is 899.
    render.loopStart[lane] = c - a;
    render.end[lane] = b - a;
    // Kept in sample frames because releaseLaneStartCache must name the same frame the reference
    // was taken for.
    state.startFrame[lane] = a;
    state.reverse[lane] = 0;
    int32_t available = 0;
    render.dataPointer[lane] = source.getCachedFrames(a, available, false);
    render.framesAvailable[lane] = available;
    if (render.dataPointer[lane] == nullptr)
        return false;

    // A stream for what lies beyond the cached start.
    render.stream[lane] = nullptr;
    // 0 stands for nothing consumed yet; serviceLaneAfterIncrement then counts from the end of the
    // cached start.
    state.streamedTo[lane] = 0;
    // Start 100 and last frame 999 need 900 frames. With 512 cached, a stream is started from
    // frame 612 to 999. The 64-bit sum keeps the + 1 from overflowing.
    if (static_cast<int64_t>(b) - a + 1 > available)
    {
        // The stream takes absolute sample frames, loop start included, unlike the relative values
        // in render.
        render.stream[lane] = context.startSampleStream(source, a + available, b, !oneShot, c);
        if (render.stream[lane] == nullptr)
            return false;
    }
    return true;
}

/** The loop tune (tenths of a cent) as a ratio; 1 for a one-shot sample. */
[[gnu::always_inline]] inline float loopTuneOf(const SampleBase& sample, bool oneShot)
{
    // 1000 tenths of a cent are one semitone, or 65536. A tune of 10 becomes 655, a ratio of about
    // 1.00058 once the 24 fraction bits are divided out.
    return oneShot ? 1.0f
                   : static_cast<float>(
                         semitonesToRatioFixed(saturate(static_cast<int64_t>(sample.getLoopTune()) * 65536 / 1000)))
                         / 16777216.0f;
}

/** The lane's channels: a mono sample plays left only; a stereo one plays
    the key zone's channel choice, else the overrides' or the layer's. Gives
    the PcmOscChannelSelectType; right follows left unless both play. */
[[gnu::always_inline]] inline int32_t selectLaneChannels(PcmOscVectorState& state, PcmOscRenderParams& render,
                                                         size_t lane, bool mono, const MultiSampleKeyZoneBase& keyZone,
                                                         const MultiSampleSetVelocityZoneBase& zone,
                                                         const PcmOscInitOverrides* overrides, float left, float& right)
{
    int32_t channel = PcmOscChannelStereo;
    if (mono)
    {
        // The returned type stays stereo for a mono sample, so consumers must look at bothChannels
        // too; correctGains then takes the gain of channel 0.
        right = 0.0f;
        render.bothChannels[lane] = 0;
        state.rightChannelActive[lane] = 0;
    }
    else
    {
        channel = keyZone.getChannelSelect();
        // 0 in the key zone means it makes no choice of its own. With overrides present the
        // layer's choice is not consulted at all.
        if (channel == 0)
            channel = overrides != nullptr ? overrides->channelSelect : zone.getChannelSelect();
        const bool both = channel == PcmOscChannelStereo;
        // A single channel sounds on both sides at the left gain, also when the right channel was
        // picked: gains of 0.8 and 0.5 become 0.8 and 0.8.
        if (!both)
            right = left;
        render.bothChannels[lane] = both ? 1 : 0;
        state.rightChannelActive[lane] = both ? 1 : 0;
    }
    render.channelSelect[lane] = channel;
    return channel;
}

/** Decoder states of encoded data: the source's per channel, then the
    sample's at the start point; zero for unencoded data. */
[[gnu::always_inline]] inline void setDecoderStates(PcmOscRenderParams& render, size_t lane, bool encoded, bool mono,
                                                    const SampleDataSourceBase& source, const SampleBase& sample,
                                                    int32_t startChoice)
{
    // Cleared first, so no state of the lane's previous sample remains in the entries that are not
    // written below.
    render.decoderStates[lane].fill(0);
    if (encoded)
        for (int ch = 0; ch < (mono ? 1 : 2); ++ch)
        {
            // Four entries per channel: the source's pair, then the sample's pair for the start
            // point. Channel 1 begins at index 4.
            int16_t* states = render.decoderStates[lane].data() + ch * 4;
            source.getChannelState(ch, states[0], states[1]);
            sample.getStartState(startChoice, ch, states[2], states[3]);
        }
}

/** Gain corrections: a level boost of 4, else the channel gains of encoded data. */
[[gnu::always_inline]] inline void correctGains(const PcmOscRenderParams& render, size_t lane, const SampleBase& sample,
                                                const SampleDataSourceBase& source, int32_t channel, float& left,
                                                float& right)
{
    // The boost replaces the channel gains instead of adding to them: 0.5 becomes 2.0 whether or
    // not the data is encoded.
    if (sample.hasLevelBoost())
    {
        left *= 4.0f;
        right *= 4.0f;
    }
    else if (render.encoded[lane] != 0)
    {
        if (render.bothChannels[lane] != 0)
        {
            left *= source.getChannelGain(0);
            right *= source.getChannelGain(1);
        }
        else
        {
            // One channel feeds both sides, so both take that channel's gain. For a mono sample
            // right is 0 and stays 0.
            const float scale = source.getChannelGain(channel == PcmOscChannelRight ? 1 : 0);
            left *= scale;
            right *= scale;
        }
    }
}

} // namespace

namespace
{

/** The lane's note pitch from the vector's pitch block (the last one seen without it). */
inline float lanePitch(const PcmOsc::State& state, size_t lane)
{
    // Without a pitch block this returns the pitch already seen, so the lane compares as unmoved
    // and keeps its increment.
    return state.pitchLink != nullptr ? state.pitchLink[lane] : state.pitchSeen[lane];
}

/** The lane's pitch for the increment in 16.16 semitones: step offset, detune,
    the sample's pitch at A4, the note pitch and, at a fixed pitch, the root
    key against the note. */
inline int32_t laneSemitones(const SoundingVoiceVector& vector, int laneIndex, const PcmOsc::State& state,
                             float notePitch)
{
    const size_t lane = static_cast<size_t>(laneIndex & 3);
    // At a fixed pitch this cancels the note. With root key 60 and note 72, samplePitchAtA4 holds
    // 69 - 60 = 9, the note pitch adds 72 - 69 = 3 and this term 60 - 72 = -12, together 0 for any
    // note. Pitch movement away from the note still counts.
    const int64_t keyOffset = state.fixedPitch[lane] != 0
                                  ? static_cast<int64_t>(state.rootKey[lane] - vector.getLaneNote(laneIndex)) * 65536
                                  : 0;
    // Summed in 64 bits because several terms may each be close to the 32-bit limit.
    const int64_t x = static_cast<int64_t>(state.pitchOffset[lane]) + state.detune[lane] + state.samplePitchAtA4[lane]
                      + toFixed(notePitch - 69.0f) + keyOffset;
    return saturate(x);
}

/** The lane's new increment from the table's ratio for its pitch, the pitch
    seen, and whether the increment follows a moving pitch. */
inline void takeLaneRatio(PcmOsc::State& state, PcmOsc::RenderParams& render, size_t lane, float notePitch,
                          uint32_t tableRatio, bool force)
{
    int32_t ratio = 0;
    state.increment[lane] = PcmOsc::incrementFromRatio(tableRatio, &ratio);
    // Remembered so that the next call with the same pitch can skip the table. The frequency
    // offset is kept out of state.increment and added afterwards.
    state.pitchSeen[lane] = notePitch;
    // The ramp word ((r x slope16) / 65536) x 62021759 / 2^30 x 4 (62021759 / 2^30
    // = ln 2 / 12) is not 0 exactly when |(r x slope16) / 65536| >= 18.
    const float slope = state.pitchLink != nullptr ? state.pitchLink[4 + lane] : 0.0f;
    bool moving = false;
    // A forced update belongs to a start, which takes its increment at once and reports no
    // movement, whatever the slope.
    if (slope != 0.0f && !force)
    {
        const int64_t scaledSlope = static_cast<int64_t>(ratio) * toFixed(slope) / 65536;
        moving = scaledSlope >= 18 || scaledSlope <= -18;
    }
    render.pitchMoving[lane] = moving ? -1 : 0;
}

/** The lane's increment with the frequency offset (tenths of Hz). */
inline int32_t offsetIncrement(const PcmOsc::State& state, size_t lane, float frequencyOffset)
{
    // Works on a copy. Writing the sum back to the state would add the offset again on every call.
    int32_t increment = state.increment[lane];
    if (frequencyOffset != 0.0f)
    {
        // A frequency offset is added to the increment, not multiplied into it. 786432 is 12 x
        // 65536, which turns the sample's pitch into octaves, and 4400 is A4 in tenths of Hz. With
        // samplePitchAtA4 at 0, an offset of 44 (4.4 Hz) adds 0.01 x 67108864, about 671088.
        const double shift = std::exp2(static_cast<double>(state.samplePitchAtA4[lane]) / 786432.0)
                             * static_cast<double>(frequencyOffset) / 4400.0 * 67108864.0;
        const double total = static_cast<double>(increment) + shift;
        // Limited while still a double, since converting an out-of-range value to an integer is
        // undefined.
        increment = total >= static_cast<double>(int32Max)  ? static_cast<int32_t>(int32Max)
                    : total < static_cast<double>(int32Min) ? static_cast<int32_t>(int32Min)
                                                            : static_cast<int32_t>(total);
    }
    return increment;
}

} // namespace

inline void PcmOsc::updateLaneIncrement(const SoundingVoiceVector& vector, int laneIndex, State& state,
                                        RenderParams& render, bool force, float frequencyOffset)
{
    const size_t lane = static_cast<size_t>(laneIndex & 3);
    const float notePitch = lanePitch(state, lane);
    // Only the note pitch is compared. A change of detune, root key or pitchOffset goes unnoticed
    // unless the caller forces the update.
    if (notePitch == state.pitchSeen[lane] && !force)
        render.pitchMoving[lane] = 0;
    else
        takeLaneRatio(state, render, lane, notePitch,
                      semitonesToRatioFixed(laneSemitones(vector, laneIndex, state, notePitch)), force);
    // Renewed even when the pitch stood still, because the frequency offset may be modulated on
    // its own.
    render.increment[lane] = offsetIncrement(state, lane, frequencyOffset);
}

inline bool PcmOsc::serviceLaneAfterIncrement(Context& context, int laneIndex, State& state, RenderParams& render,
                                              const PlayPositions& positions, uint32_t blockCounter)
{
    const size_t lane = static_cast<size_t>(laneIndex & 3);
    // The signed difference also holds when the counter wraps: start 0xFFFFFFFE and counter 2 give
    // 4. In the block the lane started in the difference is 0, and the lane counts as alive
    // without a look at its position.
    if (static_cast<int32_t>(blockCounter - state.startTime[lane]) <= 0)
        return true;
    const int64_t p = positions[lane];
    StreamingBuffer* stream = render.stream[lane];
    if (stream != nullptr && p > render.framesAvailable[lane])
    {
        // A one-shot lane more than one frame past its end has used up its data, so nothing more
        // is reported as consumed.
        const bool ranOut = render.oneShot[lane] != 0 && static_cast<int64_t>(render.end[lane]) + 1 < p;
        if (!ranOut && state.streamedTo[lane] < p)
        {
            // The cached frames never came from the stream, so the first count starts behind them.
            // With 512 cached and a position of 600, 88 frames are consumed, 352 bytes for two
            // channels of 2 bytes; at 700 the next 100 frames follow.
            const int64_t from = state.streamedTo[lane] != 0 ? state.streamedTo[lane] : render.framesAvailable[lane];
            const int64_t consumed = p - from;
            const SampleDataSourceBase* source = state.dataSource[lane];
            if (consumed > 0 && source != nullptr)
                context.consumeSampleStream(
                    *stream, saturate(consumed * source->getChannels() * render.bytesPerSample[lane]));
        }
        // Follows the position down as well as up, so the next difference starts from the latest
        // one.
        state.streamedTo[lane] = p;
    }
    return !isVoiceFinished(render, positions, laneIndex);
}

inline bool PcmOsc::serviceLane(Context& context, const SoundingVoiceVector& vector, int laneIndex, State& state,
                                RenderParams& render, const PlayPositions& positions, float frequencyOffset,
                                uint32_t blockCounter)
{
    const size_t lane = static_cast<size_t>(laneIndex & 3);
    // A null data pointer marks a lane that does not play, which is how the stop and clear methods
    // leave it.
    if (render.dataPointer[lane] == nullptr)
        return false;
    updateLaneIncrement(vector, laneIndex, state, render, false, frequencyOffset);
    return serviceLaneAfterIncrement(context, laneIndex, state, render, positions, blockCounter);
}

PcmOsc::PcmOsc(const std::string& name)
    : TypedStorableObjectBase(name), multiSampleSet("MultiSample Set"), frequencyOffset("Frequency Offset"),
      useAlternateOffset("Use Alternate Offset")
{
    appendChild(&multiSampleSet);
    addParameter(&frequencyOffset, "Frequency Offset", &NamedDescriptors::xr9FreqOffset(), ParameterValue(int32_t(0)),
                 1);
    addParameter(&useAlternateOffset, "Use Alternate Offset", &NamedDescriptors::boolModulatable(),
                 ParameterValue(int32_t(0)), 1);
}

PcmOsc::~PcmOsc()
{
    // Must come before the children leave, while the set and its zones can still be reached. It
    // does nothing if no acquisition is held.
    releaseSampleStarts();
    removeChildren(0, getNumChildren(), false);
}

// --- Model --------------------------------------------------------------------------

void PcmOsc::writeToMessage(Message& message) const
{
    multiSampleSet.writeToMessage(*message.mutable_multi_sample_set());
    ParameterBase::getFloatValueInto(frequencyOffset, *message.mutable_frequency_offset_hz());
    ParameterBase::getBoolValueInto(useAlternateOffset, *message.mutable_use_alternate_offset());
}

void PcmOsc::readFromMessage(const Message& message)
{
    multiSampleSet.readFromMessage(message.multi_sample_set());
    ParameterBase::setValueFromFloat(frequencyOffset, message.frequency_offset_hz());
    ParameterBase::setValueFromBool(useAlternateOffset, message.use_alternate_offset());
}

bool PcmOsc::acquireSetSampleStarts(MultiSampleSet& set, PoolObject::LoadStatusListener* listener, bool force)
{
    // Refreshes the flag that the next test reads; a stale one could skip zones that need their
    // starts.
    set.updateStartCacheNeed();
    if (!force && !set.getLayers().keepsSampleStartsCached())
        return false;
    const int count = set.getLayers().getNumChildren();
    // Forced, each typed zone is asked, whatever its flag says; otherwise only those that keep
    // their starts cached. Entries without a typed zone are passed over.
    for (int i = 0; i < count; ++i)
        if (MultiSampleSetVelocityZoneBase* zone = set.getZone(i))
            if (force || zone->keepsSampleStartsCached())
                zone->acquireSampleStarts(listener, force);
    return true;
}

void PcmOsc::releaseSetSampleStarts(MultiSampleSet& set)
{
    const int count = set.getLayers().getNumChildren();
    // All zones are asked, including ones that took nothing: a MultiSampleSetVelocityZone with no
    // acquisition ignores the call.
    for (int i = 0; i < count; ++i)
        if (MultiSampleSetVelocityZoneBase* zone = set.getZone(i))
            zone->releaseSampleStarts();
}

uint16_t PcmOsc::scrambleMaskFor(const MultiSampleBase& multiSample, bool encoded)
{
    const SampleBankBase* bank = multiSample.getBank();
    // Encoded data and a multisample without a bank get mask 0, and so does a bank that is not a
    // factory bank.
    if (bank == nullptr || encoded)
        return 0;
    return bank->isFactoryBank() ? getSampleScrambleMask() : uint16_t(0);
}

void PcmOsc::acquireSampleStarts(PoolObject::LoadStatusListener* listener, bool force)
{
    // Makes repeated calls count once, so a single releaseSampleStarts balances them.
    if (sampleStartsHeld)
        return;
    multiSampleSet.updateStartCacheNeed();
    // Leaves sampleStartsHeld false when no zone needs its starts, so a later call can still take
    // them after an edit has changed that.
    if (!force && !multiSampleSet.getLayers().keepsSampleStartsCached())
        return;
    sampleStartsHeld = true;
    acquireSetSampleStarts(multiSampleSet, listener, force);
}

void PcmOsc::releaseSampleStarts()
{
    if (!sampleStartsHeld)
        return;
    sampleStartsHeld = false;
    releaseSetSampleStarts(multiSampleSet);
}

MultiSampleSetVelocityZoneBase* PcmOsc::getVoiceZone(const State& state, int lane) const
{
    // Looked up afresh on each call. The index in the state may lie outside the list, so callers
    // have to expect null.
    return multiSampleSet.getZone(state.zoneIndex[static_cast<size_t>(lane & 3)]);
}

// --- Voices ---------------------------------------------------------------------------

bool PcmOsc::startVoice(Voice& voice, State& state, RenderParams& render, float notePitch, float level)
{
    const size_t lane = static_cast<size_t>(voice.getLane());
    // A lane started again first gives back what it held: its reference and its stream.
    clearLane(voice.getVector(), state, render, voice.getLane());
    MultiSampleSetVelocityZoneBase* zone = getVoiceZone(state, voice.getLane());
    if (zone == nullptr)
    {
        silenceVoice(voice, state, render);
        return false;
    }
    // A wave sequence takes the lane as one of its note's two oscillator
    // voices and names the step it starts with.
    PcmOscInitOverrides record;
    // Set before the sequence fills the record, so a step that names no level starts silent.
    record.level = 0.0f;
    // The sequence drives the lane from here on: the start answers false
    // whether or not its first step plays.
    if (zone->startSequencedVoice(voice, record))
    {
        const VoiceNoteRecord* note = voice.getNoteRecord();
        // The note or its block may be missing. If the block continues a sequence already running,
        // only the slot that belongs to this voice has its restart marker set to 0; the note's
        // other slot is not touched.
        if (WaveSequencerSubRateParams* block = note != nullptr ? note->waveSequencerState : nullptr)
            if (block->continuesActiveSequence())
                for (const WaveSequenceOscillatorSlot& slot : block->slots)
                    if (float* marker = slot.voice == &voice ? slot.restartMarker() : nullptr)
                        *marker = 0.0f;
        // Set ahead of startSample, which computes the lane's first increment from it.
        state.pitchOffset[lane] = overridePitchOffset(record);
        render.drivenBySequence[lane] = 1;
        // A first step without a multisample, or one that fails to start, clears the lane but
        // leaves drivenBySequence at 1, since clearVoice does not reset it.
        if (record.multiSample == nullptr
            || !startSample(voice, state, render, notePitch, record.level, record.multiSample, *zone, &record))
            clearVoice(voice, state, render);
        return false;
    }
    // A zone that neither drives a sequence nor is a multisample zone has nothing to play here.
    // silenceVoice also zeroes the gains, which clearVoice would leave.
    if (dynamic_cast<MultiSampleSetVelocityZone*>(zone) == nullptr)
    {
        silenceVoice(voice, state, render);
        return false;
    }
    // An ordinary layer has no step offset. Both entries are written because the lane may last
    // have been driven by a sequence.
    state.pitchOffset[lane] = 0;
    render.drivenBySequence[lane] = 0;
    if (!startSample(voice, state, render, notePitch, level, zone->getMultiSample(), *zone, nullptr))
    {
        clearVoice(voice, state, render);
        return false;
    }
    return true;
}

bool PcmOsc::restartVoiceWithOverrides(Voice& voice, State& state, RenderParams& render, float notePitch,
                                       const PcmOscInitOverrides& overrides)
{
    const int lane = voice.getLane();
    // startSample overwrites the lane's source and stream, so the old ones have to be given back
    // first.
    clearLane(voice.getVector(), state, render, lane);
    state.pitchOffset[static_cast<size_t>(lane)] = overridePitchOffset(overrides);
    // The overrides supply multisample and level, while the zone still supplies detune and
    // velocity weight.
    const MultiSampleSetVelocityZoneBase* zone = getVoiceZone(state, lane);
    const bool started = zone != nullptr
                         && startSample(voice, state, render, notePitch, overrides.level, overrides.multiSample,
                                        *zone, &overrides);
    if (!started)
        clearVoice(voice, state, render);
    return started;
}

// Recomputes the two gains alone: pitch, position, stream and cache reference stay as they are, so
// a sounding lane can change its level without starting again. False leaves the gains unchanged.
bool PcmOsc::updateVoiceLevel(Voice& voice, State& state, RenderParams& render, float notePitch,
                              const MultiSampleBase* multiSample, float level)
{
    const size_t lane = static_cast<size_t>(voice.getLane());
    const MultiSampleSetVelocityZoneBase* zone = getVoiceZone(state, voice.getLane());
    if (zone == nullptr || multiSample == nullptr)
        return false;
    const MultiSampleKeyZoneBase* keyZone = multiSample->findKeyZone(static_cast<int32_t>(std::floor(notePitch)));
    const SampleBase* sample = keyZone != nullptr ? keyZone->getSample() : nullptr;
    const SampleDataSourceBase* source = sample != nullptr ? sample->getDataSource() : nullptr;
    if (source == nullptr)
        return false;
    float levelLeft = 0.0f;
    float levelRight = 0.0f;
    keyZone->getLevels(levelLeft, levelRight);
    const std::array<float, 4> gains = zone->getGains(state.velocity[lane], levelLeft, levelRight);
    float left = level * gains[0];
    // Kept for a mono sample, where the start set it to 0, and replaced below for a stereo one.
    float right = render.gainRight[lane];
    // The choice made at the start is reused, so the lane does not switch channels while it
    // sounds.
    const int32_t channel = render.channelSelect[lane];
    if (source->getChannels() > 1)
        right = channel == 0 ? level * gains[1] : left;
    // Has to be applied again, because left and right were just rebuilt from the uncorrected
    // level.
    correctGains(render, lane, *sample, *source, channel, left, right);
    render.gainLeft[lane] = left;
    render.gainRight[lane] = right;
    return true;
}

// Fills one lane in an order that later steps rely on: source before pitch, cached start before
// gains, and the cache reference last, when nothing can fail any more. The caller must have
// cleared the lane and set its pitchOffset. After a false return the entries may be half filled,
// so the callers here follow it with clearVoice.
bool PcmOsc::startSample(Voice& voice, State& state, RenderParams& render, float notePitch, float level,
                         const MultiSampleBase* multiSample, const MultiSampleSetVelocityZoneBase& zone,
                         const PcmOscInitOverrides* overrides)
{
    const int laneIndex = voice.getLane();
    const size_t lane = static_cast<size_t>(laneIndex);
    Context& context = voice.getVector().getContext();

    // 1. The key.
    const int32_t key = sampleKey(notePitch, overrides);
    if (key < 0 || multiSample == nullptr)
        return false;

    // 2. The key zone and its sample; the bank must be usable.
    const MultiSampleKeyZoneBase* keyZone = multiSample->findKeyZone(key);
    const SampleBase* sample = keyZone != nullptr ? keyZone->getSample() : nullptr;
    SampleDataSourceBase* source = sample != nullptr ? sample->getDataSource() : nullptr;
    const SampleBankBase* bank = multiSample->getBank();
    // A multisample without a bank is let through; one whose bank is unavailable is refused. Up to
    // this point the lane's entries have not been touched.
    if (source == nullptr || (bank != nullptr && !bank->isAvailable()))
        return false;

    // 3.-4. The data source and its scramble mask.
    const bool encoded = setLaneSource(state, render, lane, *multiSample, *source);

    // 5.-6. The sample's pitch, detune and the increment.
    startLanePitch(voice, state, render, notePitch, *keyZone, *source, zone, overrides);

    // 7. Reverse playback is not offered.
    if (sample->isReverse() || (overrides != nullptr && overrides->reverse) || zone.isReverseOneShot())
        return false;

    // 8. The start point.
    const int32_t startChoice = startChoiceFor(voice, zone, overrides);
    const SampleSpan span = spanOf(*sample, startChoice);

    // 9.-10. The cached start, and a stream for what lies beyond it.
    if (!mapLaneStart(context, state, render, lane, *source, span))
        return false;

    // 11. The start time.
    state.startTime[lane] = context.getBlockCounter();

    // 12. The loop tune (tenths of a cent).
    render.loopTune[lane] = loopTuneOf(*sample, span.oneShot);

    // 13. Gains.
    float levelLeft = 0.0f;
    float levelRight = 0.0f;
    keyZone->getLevels(levelLeft, levelRight);
    const std::array<float, 4> gains = zone.getGains(state.velocity[lane], levelLeft, levelRight);
    float left = level * gains[0];
    float right = level * gains[1];

    // 14. Channels.
    const bool mono = source->getChannels() < 2;
    // Must follow the gains, as it may overwrite right, and come before correctGains, which reads
    // the bothChannels entry it sets.
    const int32_t channel = selectLaneChannels(state, render, lane, mono, *keyZone, zone, overrides, left, right);

    // 15. Decoder states of encoded data.
    setDecoderStates(render, lane, encoded, mono, *source, *sample, startChoice);

    // 16. Gain corrections.
    correctGains(render, lane, *sample, *source, channel, left, right);
    render.gainLeft[lane] = left;
    render.gainRight[lane] = right;

    // 17. A reference on the cached start while the lane plays.
    holdStartCache(voice.getVector(), state, laneIndex, zone, source, span.start);
    return true;
}

inline void PcmOsc::startLanePitch(Voice& voice, State& state, RenderParams& render, float notePitch,
                                   const MultiSampleKeyZoneBase& keyZone, const SampleDataSourceBase& source,
                                   const MultiSampleSetVelocityZoneBase& zone, const PcmOscInitOverrides* overrides)
{
    const size_t lane = static_cast<size_t>(voice.getLane());

    // The sample's pitch at A4, the root key and fixed pitch.
    const int32_t rootKey = keyZone.getOriginalKey();
    // With root key 60, tune 0 and a source pitch of 0 this is 9 semitones, 589824: playing A4
    // means going nine keys above the root. Key-zone tune is in thousandths of a semitone.
    state.samplePitchAtA4[lane] =
        saturate(static_cast<int64_t>(source.getPitch()) + static_cast<int64_t>(keyZone.getTune()) * 65536 / 1000
                 + static_cast<int64_t>(69 - rootKey) * 65536);
    state.rootKey[lane] = static_cast<int8_t>(rootKey);
    bool fixedPitch = keyZone.isFixedPitch();
    // The overrides can force fixed pitch on or off; their third value leaves the key zone's
    // setting in place.
    if (overrides != nullptr && overrides->fixedPitch != PcmOscInitOverrides::FixedPitchFromKeyZone)
        fixedPitch = overrides->fixedPitch != PcmOscInitOverrides::FixedPitchOff;
    state.fixedPitch[lane] = fixedPitch ? 1 : 0;

    // Detune and the increment.
    state.detune[lane] = saturate(static_cast<int64_t>(zone.getDetuneCents()) * 65536 / 100);
    // Set before the update because, without a pitch block, lanePitch reads the note pitch from
    // here. The update must then be forced, or the equal pitches would leave the previous sample's
    // increment in place.
    state.pitchSeen[lane] = notePitch;
    updatePitchIncrement(voice, state, render, true);
    render.startIncrement[lane] = render.increment[lane];
}

inline int32_t PcmOsc::startChoiceFor(Voice& voice, const MultiSampleSetVelocityZoneBase& zone,
                                      const PcmOscInitOverrides* overrides) const
{
    // With overrides the step decides, and neither the layer's offsets nor "Use Alternate Offset"
    // matter.
    if (overrides != nullptr)
        return overrides->startOffset;
    int32_t alternate[4] = {0, 0, 0, 0};
    // Evaluated for the whole vector, then read for one lane, so voices of the same vector may
    // start at different offsets.
    useAlternateOffset.getModulatedIntValues(alternate, &voice.getVector());
    return alternate[voice.getLane()] != 0 ? zone.getAlternateStartOffset() : zone.getStartOffset();
}

inline void PcmOsc::holdStartCache(const SoundingVoiceVector& vector, State& state, int laneIndex,
                                   const MultiSampleSetVelocityZoneBase& zone, SampleDataSourceBase* source,
                                   int32_t start)
{
    // Taken on the edit side.
    const size_t lane = static_cast<size_t>(laneIndex);
    // The flag is raised only if the acquire job was queued. clearLane posts a release for a
    // raised flag alone, so a refused job is not followed by a release of something never taken.
    state.holdsStartCache[lane] = 0;
    if (zone.keepsSampleStartsCached())
    {
        const auto acquire = [source, start]
        { source->acquireStartCache(start, false, BackgroundLoader::Immediate, nullptr); };
        static_assert(fitsInline<decltype(acquire)>(), "a synthesis-thread job fits std::function's inline room");
        if (postJob(vector, acquire))
            state.holdsStartCache[lane] = 1;
    }
}

void PcmOsc::updatePitchIncrement(Voice& voice, State& state, RenderParams& render, bool force)
{
    const int lane = voice.getLane();
    updateLaneIncrement(voice.getVector(), lane, state, render, force,
                        getFrequencyOffsets(&voice.getVector())[static_cast<size_t>(lane)]);
}

FourFloats PcmOsc::getFrequencyOffsets(const SoundingVoiceVector* vector) const
{
    // An unmodulated offset is the same for all four lanes.
    if (!frequencyOffset.isModulated())
        return fourFloats(static_cast<float>(frequencyOffset.getStoredValue()));
    const ModulationIntensityParameterDescriptor* intensity = frequencyOffset.getIntensityDescriptor();
    const float scale = intensity != nullptr ? static_cast<float>(intensity->getLargestMagnitude()) : 0.0f;
    // The modulation works on 1.0 and is scaled to the parameter's range afterwards: a result of
    // 0.5 with a largest magnitude of 100 gives 50, or 5 Hz. Without an intensity descriptor the
    // scale and thus the offset are 0.
    FourFloats value = frequencyOffset.getModulatedValue(vector, fourFloats(1.0f));
    for (float& lane : value)
        lane *= scale;
    return value;
}

float PcmOsc::getFrequencyOffset(const SoundingVoiceVector* vector, int lane) const
{
    return getFrequencyOffsets(vector)[static_cast<size_t>(lane & 3)];
}

bool PcmOsc::serviceVoice(Voice& voice, State& state, RenderParams& render, const PlayPositions& positions)
{
    const int lane = voice.getLane();
    Context& context = voice.getVector().getContext();
    return serviceLane(context, voice.getVector(), lane, state, render, positions,
                       getFrequencyOffsets(&voice.getVector())[static_cast<size_t>(lane)], context.getBlockCounter());
}

uint32_t PcmOsc::serviceVoices(SoundingVoiceVector& vector, State& state, RenderParams& render,
                               const PlayPositions& positions, uint32_t laneMask)
{
    Context& context = vector.getContext();
    const uint32_t blockCounter = context.getBlockCounter();
    // Evaluated once for the vector, where serviceVoice would do so for each lane.
    const FourFloats offsets = getFrequencyOffsets(&vector);
    // The lanes to serve: masked, active and playing.
    uint32_t playing = 0;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
        if ((laneMask & (1u << lane)) != 0 && vector.isLaneActive(lane)
            && render.dataPointer[static_cast<size_t>(lane)] != nullptr)
            playing |= 1u << lane;
    // As updateLaneIncrement lane by lane, with one table look-up for the four:
    // the pitches of all lanes are worked out without branches, and only the
    // lanes that play and whose pitch moved take theirs.
    const float* const pitchSource = state.pitchLink != nullptr ? state.pitchLink : state.pitchSeen.data();
    float notePitches[SoundingVoiceVector::numLanes];
    int32_t semitones[SoundingVoiceVector::numLanes];
    uint32_t moved = 0;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
    {
        const size_t i = static_cast<size_t>(lane);
        notePitches[i] = pitchSource[i];
        // Worked out for idle lanes too. Their results go unused, since only lanes left in moved
        // write anything back.
        semitones[i] = laneSemitones(vector, lane, state, notePitches[i]);
        moved |= (notePitches[i] != state.pitchSeen[i] ? 1u : 0u) << lane;
    }
    // With playing 1011 and moved 0110 in binary, 0010 remains: lane 1 takes a new ratio, while
    // lanes 0 and 3 have their movement flag cleared below.
    moved &= playing;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
        if ((playing & ~moved & (1u << lane)) != 0)
            render.pitchMoving[static_cast<size_t>(lane)] = 0;
    // When no playing lane moved, the table look-up is skipped for the whole vector.
    if (moved != 0)
    {
        uint32_t ratios[SoundingVoiceVector::numLanes];
        semitonesToRatiosFixed(semitones, ratios);
        for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
            if ((moved & (1u << lane)) != 0)
                takeLaneRatio(state, render, static_cast<size_t>(lane), notePitches[lane], ratios[lane], false);
    }
    uint32_t alive = 0;
    for (int lane = 0; lane < SoundingVoiceVector::numLanes; ++lane)
    {
        if ((playing & (1u << lane)) == 0)
            continue;
        // Has to follow the ratio step, which may just have replaced state.increment.
        render.increment[static_cast<size_t>(lane)] =
            offsetIncrement(state, static_cast<size_t>(lane), offsets[static_cast<size_t>(lane)]);
        if (serviceLaneAfterIncrement(context, lane, state, render, positions, blockCounter))
            alive |= 1u << lane;
    }
    // A bit is missing both for lanes that have finished and for those not served at all. Nothing
    // is given back here; a finished lane keeps its stream and reference until it is cleared.
    return alive;
}

void PcmOsc::stopVoice(const SoundingVoiceVector& vector, State& state, RenderParams& render, int lane)
{
    clearLane(vector, state, render, lane);
    // The mark for a lane that does not play, tested by serviceLane and serviceVoices. The gains
    // and the frame count keep their values.
    render.dataPointer[static_cast<size_t>(lane & 3)] = nullptr;
}

void PcmOsc::clearVoice(Voice& voice, State& state, RenderParams& render)
{
    const size_t lane = static_cast<size_t>(voice.getLane());
    clearLane(voice.getVector(), state, render, voice.getLane());
    render.dataPointer[lane] = nullptr;
    render.framesAvailable[lane] = 0;
}

void PcmOsc::silenceVoice(Voice& voice, State& state, RenderParams& render)
{
    const size_t lane = static_cast<size_t>(voice.getLane());
    clearVoice(voice, state, render);
    // Beyond clearing, this removes gains left over from an earlier sample on the lane.
    render.gainLeft[lane] = 0.0f;
    render.gainRight[lane] = 0.0f;
}

void PcmOsc::clearLane(const SoundingVoiceVector& vector, State& state, RenderParams& render, int laneIndex)
{
    const size_t lane = static_cast<size_t>(laneIndex & 3);
    // Comes before the source is forgotten, as the release needs it. Since flag, source and stream
    // are all reset afterwards, a second call finds nothing to give back.
    if (state.dataSource[lane] != nullptr && state.holdsStartCache[lane] != 0)
        releaseLaneStartCache(vector, state, laneIndex);
    state.holdsStartCache[lane] = 0;
    state.dataSource[lane] = nullptr;
    // The lane owns its stream from mapLaneStart until here, so the pointer is nulled right after
    // the release.
    if (render.stream[lane] != nullptr)
        vector.getContext().releaseSampleStream(*render.stream[lane]);
    render.stream[lane] = nullptr;
}

void PcmOsc::releaseLaneStartCache(const SoundingVoiceVector& vector, State& state, int laneIndex)
{
    const size_t lane = static_cast<size_t>(laneIndex & 3);
    // Copied to locals and captured by value, because the job runs later, after clearLane has
    // reset the lane and perhaps a new sample has taken it.
    SampleDataSourceBase* const source = state.dataSource[lane];
    const int32_t frame = state.startFrame[lane];
    const bool reverse = state.reverse[lane] != 0;
    const auto giveBack = [source, frame, reverse] { source->releaseStartCache(frame, reverse, false); };
    static_assert(fitsInline<decltype(giveBack)>(), "a synthesis-thread job fits std::function's inline room");
    if (postJob(vector, giveBack))
        return;
    // The edit thread gives it back once the jobs queued before it (the
    // reference's own among them) have run; the cache goes with its bank.
    if (source->deferStartCacheRelease(frame, reverse))
        if (SampleBankManager* banks = vector.getSampleResources().sampleBankManager)
            banks->noteDeferredRelease();
}

} // namespace Calypter
