#pragma once

#include "Bank/InstrumentTrack.pb.h"
#include "Object/StorableServerObject.h"
#include "Parameter/IntParameter.h"
#include "Parameter/ObjectIdParameter.h"
#include "Parameter/ProgressItem.h"
#include "Parameter/ReadOnlyBoolParameter.h"
#include "Performance/Arpeggiator/ArpeggiatorTarget.h"
#include "Performance/Arpeggiator/DynamicArpeggiator.h"
#include "Performance/Tracks/MultiSoundingTrack.h"
#include "Performance/Tracks/ProgramContainer.h"
#include "Pool/PoolObject.h"

#include <Poco/Event.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Calypter
{

class Program;

/** The track that plays a program: "Program" (the container of its current
    program), the arpeggiator slot "Arpeggiator" that every note passes, and
    "Octave Shift" (-3..3 octaves), "Tune" (-100..100 cents) and "Vector EG
    Volume Control Output" ("X+", "X-", "Y+", "Y-", "Off"). Children, in
    order: "Loading Track Data", "Program", "Arpeggiator", "Octave Shift",
    "Tune", "Vector EG Volume Control Output", the common track children with
    "Solo", then "Gate Led" (read-only, disabled). Stored as an
    InstrumentTrack message.

    While it sounds, its sounding data (SoundingInstrumentTrackData) play the
    program through the track's voice allocator; older programs may fade out
    in the older sounding data. The loading of the program's sample data is
    shown by "Loading Track Data", whose reference is listed in the engine
    context's "Progress" while loading runs; a load that runs out of sample
    memory switches the track off.

    The model is edited on the edit side (the context's write lock); the
    per-block steps, MIDI and the hooks of the sounding data run on the
    engine's processing thread and allocate nothing; the load-status calls
    come on the loader's thread. Hand-overs that the engine must not see half
    done run through the synchronous runner. */
class InstrumentTrack : public StorableServerObject<ZarvProtocolMessage::InstrumentTrack, MultiSoundingTrack>,
                        public PoolObject::LoadStatusListener
{
public:
    using Message = ZarvProtocolMessage::InstrumentTrack;

    /** The values of "Vector EG Volume Control Output". */
    enum VectorEGVolumeControlSelect : int32_t
    {
        VectorEGXPlus = 0,
        VectorEGXMinus = 1,
        VectorEGYPlus = 2,
        VectorEGYMinus = 3,
        VectorEGOff = 4
    };

    /** The track's arpeggiator slot: its target gives the arpeggiator the
        track's own channel values and receive switches and plays the notes
        it sends through the track's sounding data (not through the slot
        again). */
    class InstrumentTrackDynamicArpeggiator : public ArpeggiatorTarget, public DynamicArpeggiator
    {
    public:
        explicit InstrumentTrackDynamicArpeggiator(InstrumentTrack& track);

        void receiveArpeggiatorMessage(const MidiMessage& message, uint32_t timeStamp) override;
        const ChannelValues* getArpeggiatorChannelValues() const override;
        uint16_t getArpeggiatorReceiveFlags() const override;

        /** Set while the track's sounding data play. */
        bool isRunning() const { return running.load(std::memory_order_relaxed); }
        void setRunning(bool on) { running.store(on, std::memory_order_relaxed); }

    private:
        InstrumentTrack& track;
        std::atomic<bool> running{false};
    };

    /** A program change under way: the job that performs it finds its track
        here (cleared under the mutex when the track goes) and stops when
        cancelled. */
    struct ProgramChangeContext
    {
        Context* engineContext = nullptr;
        /** A change by library row: the old sound fades through a transition. */
        bool byId = false;
        std::mutex mutex;
        InstrumentTrack* track = nullptr;
        std::atomic<bool> cancelled{false};
        /** Set when the samples the change waits for have loaded, when it is
            cancelled and when its track goes. */
        Poco::Event wake{Poco::Event::EVENT_MANUALRESET};
    };
    /** A program change that waits for its turn. */
    struct PendingProgramChange
    {
        std::shared_ptr<ProgramChangeContext> context;
        std::function<void()> job;
    };

    explicit InstrumentTrack(DynamicTrack* owner);
    /** Leaves the progress list, wakes a waiting program change and leaves
        it without a track, stops watching loads, then deletes its sounding
        data before its members go. */
    ~InstrumentTrack() override;

    // --- Children -----------------------------------------------------------------------
    ProgramContainer& getProgramContainer() { return programContainer; }
    InstrumentTrackDynamicArpeggiator& getArpeggiator() { return arpeggiator; }
    void allVoicesReleased() override { arpeggiator.restartEngine(); }
    IntParameter& getOctaveShift() { return octaveShift; }
    IntParameter& getTune() { return tune; }
    IntParameter& getVectorEGVolumeControlOutput() { return vectorEGOutput; }
    ReadOnlyBoolParameter& getGateLed() { return gateLed; }
    ProgressItem& getLoadingProgress() { return loadingProgress; }
    /** The reference to "Loading Track Data" that the global progress list holds while loading runs. */
    ObjectIdParameter& getProgressReference() { return progressReference; }
    VectorEGVolumeControlSelect getVectorEGVolumeControlSelect() const
    {
        return static_cast<VectorEGVolumeControlSelect>(vectorEGOutput.getStoredValue());
    }
    int32_t getVectorEGVolumeOutput() const override { return getVectorEGVolumeControlSelect(); }
    bool isArpeggiating() const override { return arpeggiator.isOn() && arpeggiator.isEngineRunning(); }
    int32_t getIndexInTracks() const override;

    // --- Track interface --------------------------------------------------------------
    /** "Octave Shift" x 12. */
    int32_t getOctaveShiftSemitones() const override { return octaveShift.getStoredValue() * 12; }
    /** "Tune" x 0.01. */
    float getTuneSemitones() const override { return static_cast<float>(tune.getStoredValue()) * 0.01f; }
    /** The container's program (never null). */
    Program* getProgram() const override { return programContainer.getProgram(); }
    /** The insert effects and patches of the current program. */
    int getNumEffects() const override;
    int getNumPatches() const override;
    /** New SoundingInstrumentTrackData of the current program (shared);
        startMode 1 with start. None without an engine context. */
    std::unique_ptr<SoundingTrackData> createSoundingTrackData(bool start) override;
    /** Released according to the arpeggiator; otherwise not while its pattern
        runs; otherwise when every sounding data is released. */
    bool hasFinishedSounding() const override;
    /** Posts on to "Gate Led" through the calling thread's edit queue (only
        a change is applied); one the full edit FIFO refuses is posted again
        by postRefusedChanges. */
    void setGateLed(bool on) override;
    /** Track's, then a refused "Gate Led" change. */
    void postRefusedChanges() override;
    /** The message passes the arpeggiator first; only what it passes on
        reaches the sounding data. */
    void sendToSoundingData(const uint8_t* bytes, int32_t size) override;

    // --- Storage ------------------------------------------------------------------------
    void writeToMessage(Message& message) const override;
    /** Drops a pending program change and cancels a running one (engine
        side), then the common part, the program's content (no program
        change), the arpeggiator, "Octave Shift" and "Tune" (absent: their
        defaults); "Vector EG Volume Control Output" only from a message
        that holds it. */
    void readFromMessage(const Message& message) override;

    /** The program loads the sample data of its patches, reporting here. */
    void loadSampleData(bool flag);

    // --- Program change requests ---------------------------------------------------------
    // Each answers at once; the new program is read and its samples loaded on
    // the engine's background task queue and installed on the engine side.
    // A newer request replaces a waiting one and cancels a running one, so
    // only the last is installed.
    /** From the library row: a program record, or the first instrument
        track's program of a performance record. The old sound fades out
        through a sound transition while the new one starts. */
    void changeProgramById(int64_t rowId);
    /** From a serialized Program; the old sound stops first (a short fade). */
    void changeProgramFromData(const std::string& bytes);
    /** To the stored defaults for programs; the old sound stops first. */
    void changeProgramToDefault();
    bool hasPendingProgramChange() const { return pendingChange != nullptr; }
    const std::shared_ptr<ProgramChangeContext>& getActiveProgramChange() const { return activeChange; }
    /** The pending change, if any and when it may start now, becomes the
        active one and its job runs (wait: on the calling thread, else on the
        background task queue). */
    void takePendingProgramChange(bool wait);
    /** Posts takePendingProgramChange from the calling thread when a change
        is pending, none runs, and it is by row, or active is false, or the
        current sound has finished. Engine side; allocates nothing. False
        when the edit FIFO refused the post (a later block tries again). */
    bool startPendingProgramChange(bool active);
    /** Installs program (none: the change failed or was cancelled) for the
        change, on the engine side; see changeProgramById. Under the
        context's write lock. */
    void installProgram(const std::shared_ptr<ProgramChangeContext>& change, std::shared_ptr<Program> program);
    /** Ends the change: installs program unless cancelled, then lets the next
        pending change start. */
    static void finishProgramChange(const std::shared_ptr<ProgramChangeContext>& change,
                                    std::shared_ptr<Program> program);
    /** Builds the program from message and loads its samples (waiting
        without a time limit, the context's write lock released), then
        finishProgramChange. Background task thread. */
    static void applyNewProgram(const std::shared_ptr<ProgramChangeContext>& change,
                                const ZarvProtocolMessage::Program& message);
    /** New SoundingInstrumentTrackData of the track playing program
        (startMode 1 with start). None without an engine context or program. */
    std::unique_ptr<SoundingTrackData> createSoundingTrackDataFor(std::shared_ptr<Program> program, bool start);
    /** Sets the sample-load event (a waiting program change goes on). */
    void signalSampleLoad() { sampleLoadEvent.set(); }

    // --- Load status (loader's thread) -----------------------------------------------
    void allObjectsLoaded() override;
    /** OutOfMemory switches the track off. */
    void objectLoadFailed(PoolObject& object, PoolObject::LoadState state) override;
    /** The performance hears of it first (when it listens to loads). */
    void onLoadStatus(PoolObject& object) override;

    void onParameterChanged(ServerObject* child) override;

protected:
    /** A pending program change is started when it may start now; then
        the arpeggiator's block and the input set's. */
    void updateModulators() override;
    /** The effect racks of the active sounding data's programs. */
    void updateEffects() override;
    /** Both sets start from the track's channel; the arpeggiator runs. */
    void soundingDataInstalled(SoundingTrackData& data) override;
    /** The arpeggiator stops; a pending program change is posted (a full
        edit FIFO: again in each later block); "Gate Led" goes off. */
    void soundingStopping() override;
    /** A pending program change that could not be posted is posted again;
        false while it is still refused. */
    bool updateWhileInactive() override;
    /** Both sets back to the prototype, then the arpeggiator's reset. */
    void channelValuesReset(int state) override;
    /** Both sets' key pressures, then the arpeggiator's held notes. */
    void notesReleased() override;
    /** Both sets take the new switches, then the arpeggiator. */
    void controllerSwitchesChanged() override;

private:
    std::shared_ptr<ProgramChangeContext> makeChangeContext(bool byId);
    void queueProgramChange(const std::shared_ptr<ProgramChangeContext>& change, std::function<void()> job);
    bool mayStartPendingProgramChange(bool active) const;
    static void loadProgramById(const std::shared_ptr<ProgramChangeContext>& change, int64_t rowId);
    static void loadProgramFromData(const std::shared_ptr<ProgramChangeContext>& change, const std::string& bytes);
    static void loadDefaultProgram(const std::shared_ptr<ProgramChangeContext>& change);
    /** The activation state of the owning dynamic track is 3. */
    bool isDeactivationPending() const;

    /** Reads "Tune" from tune_cents: clamped in floating point, rounded half
        away from zero; NaN reads as 0. */
    void readTune(const ZarvProtocolMessage::FloatParameter& stored);
    /** The reference leaves the list that holds it (if any). */
    void leaveProgressList();

    // Declared in the order they are built.
    InstrumentTrackDynamicArpeggiator arpeggiator;
    ProgramContainer programContainer;
    std::unique_ptr<PendingProgramChange> pendingChange;
    std::shared_ptr<ProgramChangeContext> activeChange;
    Poco::Event sampleLoadEvent{Poco::Event::EVENT_AUTORESET};
    /** The change waiting for sample data (woken by the loader's thread). */
    std::mutex loadingChangeLock;
    std::shared_ptr<ProgramChangeContext> loadingChange;
    /** A start of the pending change is posted and not yet run. */
    std::atomic<bool> startPosted{false};
    ProgressItem loadingProgress;
    ObjectIdParameter progressReference;
    IntParameter octaveShift;
    IntParameter tune;
    IntParameter vectorEGOutput;
    ReadOnlyBoolParameter gateLed;
    /** The "Gate Led" value (0 or 1) the full edit FIFO refused; -1 for none. */
    std::atomic<int32_t> refusedGateLed{-1};
};

} // namespace Calypter
