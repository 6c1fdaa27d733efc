#pragma once

#include "Object/DatabaseBoundObject.h"
#include "Object/StorableServerObject.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/Modulation/FourLanes.h"
#include "Parameter/Modulation/ModulationSource.h"
#include "Parameter/StringParameter.h"
#include "Pool/PoolObject.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "SubRate/Components/WaveSequencer/WaveSequencer.pb.h"

#include <array>
#include <cstdint>
#include <string>

namespace Calypter
{

class SoundingVoiceVector;
class Voice;
class XR9Lane;
class WaveSequencerSubRateParams;
struct PcmOscInitOverrides;

/** A rhythmic step generator that plays a sequence of samples: the content
    of a wave-sequence velocity layer. Each note plays on two oscillator
    voices that share one run-time block from the context's
    WaveSequencerSubRateParamsPool; consecutive steps sound on alternate
    voices. It is also a modulation source whose value follows the voice
    that sounds the current step. Children after the generator's: "Name",
    "Sync All Notes". Stored as ZarvProtocolMessage::WaveSequencer, and in
    the sound library as a record of its own (data type 9).

    Threads: model operations on the editing thread; the per-voice
    operations on the synthesis thread that runs the note's voices, touching
    only its block (no lock, no allocation); the sample-step operations take
    each step's own lock. */
class WaveSequencerBase
    : public StorableServerObject<ZarvProtocolMessage::WaveSequencer, DatabaseBoundObject<RhythmicStepGenerator>, 1>,
      public ModulationSource
{
public:
    using Message = ZarvProtocolMessage::WaveSequencer;

    /** Lets every generator build Sample lanes (lane type 3); called at
        start-up, before any stored lane is read. */
    static void registerSampleLanes();

    /** name: the construction name (the type name and the source's
        default display name); sourceIndex: the modulation source's index. */
    WaveSequencerBase(const std::string& name, int32_t sourceIndex, bool withTrigger, ServerObject* triggerOwner,
                      int32_t tickDivider, bool withNoteOnParameter);
    ~WaveSequencerBase() override;

    using RhythmicStepGenerator::getName;
    using RhythmicStepGenerator::getValue;
    using RhythmicStepGenerator::releaseVoice;

    std::string getTypeName() const override { return constructionName; }
    bool hasOutput(int32_t outputIndex) const override { return outputIndex == 0; }
    void addUser() override { RhythmicStepGenerator::addUser(); }
    void removeUser() override { RhythmicStepGenerator::removeUser(); }
    /** DATA_TYPE_WAVE_SEQUENCER. */
    int32_t getDataType() const override { return 9; }
    const int32_t* getDatabaseTypes() const override;
    int32_t getGeneratorKind() const override { return kindWaveSequencer; }
    /** The note's first oscillator voice is past its note-off handling. */
    bool hasVoiceReleased(const VoiceVectorView* voices, int voice) const override;

    void writeToMessage(Message& message) const override;
    /** A missing generator reads as the default one; "Sync All Notes" off when absent. */
    void readFromMessage(const Message& message) override;

    /** "Name" when not empty, else the construction name, a blank and the source index + 1. */
    std::string getDisplayName() const;
    std::string getName(int32_t sourceId) const override;
    /** getSourceValues for output 0. */
    FourFloats getValue(const ModulationSourceData* data, int32_t outputIndex) const override;
    /** "Sync All Notes" on and the timing lane in Tempo mode. Any thread. */
    bool followsAllNotes() const;

    // --- Per voice (synthesis threads) --------------------------------------------
    /** One of a note's two oscillator voices: see the class text. True
        without a voice state; false when the state is not starting. */
    bool registerOscillatorVoice(Voice& voice);
    /** State running, oscillator 0, step timer cleared; the generator begins the voice. */
    void startVoiceSequence(WaveSequencerSubRateParams& state);
    /** The other oscillator becomes the current one; answers its index. */
    int switchOscillator(WaveSequencerSubRateParams& state);
    /** Once started: step timer cleared and the release told to the lanes. */
    void releaseVoice(WaveSequencerSubRateParams& state);
    /** The first oscillator voice is past its note-off handling (state above 3). */
    bool holdsVoiceStep(const WaveSequencerSubRateParams& state) const;
    /** Per voice of the vector: 1.0 when it is its note's current oscillator, else 0.0. */
    FourFloats getOscillatorGates(const SoundingVoiceVector& voices) const;
    /** Per voice: the first output's value when the voice is its note's current oscillator, else the second's. */
    FourFloats getSourceValues(const VoiceVectorView* voices) const;
    /** The starting oscillator's record from the sample lane, then the
        volume, shape and gate lanes start the voice. */
    void fillStepRecord(Voice& voice, PcmOscInitOverrides& record);
    void applyVolumeLane(Voice& voice);
    void applyShapeLane(Voice& voice);
    void applyGateLane(Voice& voice);
    /** The lanes that tick, taken once for every block of the tick. */
    struct TickLanes
    {
        std::array<RhythmicStepGeneratorLaneBase*, RhythmicStepGeneratorLaneList::maxLanes> lanes{};
        int count = 0;
        bool pausing = false;
    };
    void prepareTick(TickLanes& tick) const;
    /** The pool's per-block run of a running note: one tick of the generator. */
    void runBlock(WaveSequencerSubRateParams& state);
    void runBlock(WaveSequencerSubRateParams& state, const TickLanes& tick);
    /** The most notes one runBlocks call takes. */
    static constexpr int maxBatch = 32;
    /** runBlock for each of n (at most maxBatch) running notes of this
        sequencer, lane by lane (each note still sees the timing lane first,
        then its lanes in order; notes do not touch each other's state). */
    void runBlocks(WaveSequencerSubRateParams* const* states, int n, const TickLanes& tick);
    /** A timing step or restart: the other oscillator sounds the next step. */
    void stepChangeHook(RhythmicStepGeneratorSubRateParams* block) override;

    // --- Sample steps (editing side) ----------------------------------------------
    XR9Lane* getSampleLane() const;
    void retainSampleSteps(PoolObject::LoadStatusListener* listener);
    void refreshSampleSteps();
    void releaseSampleSteps(int32_t startOffset, bool reverse, int32_t option);
    /** One reference back from every step, each for its own current start offset and direction. */
    void releaseSampleSteps(int32_t option);
    void releaseAndForgetSampleSteps(int32_t startOffset, bool reverse, int32_t option);
    bool anyStepRequiresRetain() const;
    bool anyStepHasReverseSample() const;

    StringParameter& getNameParameter() { return nameParameter; }
    BoolParameter& getSyncAllNotes() { return syncAllNotes; }
    int32_t getSourceIndex() const { return sourceIndex; }
    /** The 16 bytes of the copied-from uuid; empty when none. */
    std::string getCopiedFromUuid() const
    {
        std::string bytes;
        getDatabaseUuid(bytes);
        return bytes;
    }

private:
    /** The voices and lane a note's generator work runs with: its first oscillator voice. */
    void voiceOf(const WaveSequencerSubRateParams& state, const SoundingVoiceVector*& voices, int& lane) const;
    void applyLane(Voice& voice, ValueLaneType type);

    const std::string constructionName;
    const int32_t sourceIndex;
    StringParameter nameParameter;
    BoolParameter syncAllNotes;
};

} // namespace Calypter
