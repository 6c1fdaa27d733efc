#pragma once

#include "Bank/Arpeggiator.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/BoolParameter.h"
#include "Parameter/IntParameter.h"
#include "Performance/Arpeggiator/ArpeggiatorScanZoneParams.h"
#include "Performance/Arpeggiator/ArpeggiatorSlotBase.h"
#include "Performance/Notes/ChannelValues.h"
#include "SubRate/Components/Arpeggiator/Arpeggiator.h"
#include "SubRate/Components/Arpeggiator/ArpeggiatorOwner.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Calypter
{

class Context;
class PerformanceServices;
class PerformanceSoundServices;

/** The "Standard" arpeggiator of a slot: its settings ("Enable", "Sort",
    "Latch", "Sync Notes", "Keyboard", "Gate", "Velocity", "Use Key
    Velocity", "Swing", "Octave", "Resolution", "Step Length Modulation",
    "Mode", "Scan Zone"), stored as a ZarvProtocolMessage::Arpeggiator, and
    the note engine that turns the held keys of its owner's channel into
    notes for its target, clocked by the owning performance's tempo clock.

    The run-time operations and the engine's owner calls run on the
    sub-rate side and allocate nothing; settings are edited on the edit
    side. "Octave" and "Mode" reach the engine through the context's
    synchronous edit queue (the editor waits); the other settings are
    copied into the engine at every tick. */
class ArpeggiatorSlot : public TypedStorableObjectBase<ZarvProtocolMessage::Arpeggiator, ArpeggiatorSlotBase>,
                        public ArpeggiatorOwner
{
public:
    using Message = ZarvProtocolMessage::Arpeggiator;
    static constexpr int32_t ticksPerQuarter = 480;
    static constexpr std::size_t maxDeferredNoteOffs = 128;

    /** The slot's record of its owner's channel; it answers the owning performance. */
    class ArpeggiatorSlotChannelValues : public ChannelValues
    {
    public:
        ArpeggiatorSlotChannelValues(Context& context, ArpeggiatorSlot& slot) : ChannelValues(context, 0), slot(slot) {}
        const PerformanceSoundServices* getOwner() const override;
        const PerformanceServices* getPerformanceServices() const override;

    private:
        ArpeggiatorSlot& slot;
    };

    /** target: the receiver of the notes (not owned; outlives the slot);
        context: where the channel values count blocks (null: the slot has
        none and plays nothing). With targetFlag the slot starts channel
        mode at once. */
    ArpeggiatorSlot(ArpeggiatorTarget* target, bool targetFlag, Context* context);
    ~ArpeggiatorSlot() override;

    // --- Run time (sub-rate side) ---------------------------------------------------------
    void processBlock() override;
    bool handleMidiEvent(const MidiMessage& message) override;
    void reset() override;
    void clearHeldNotes() override;
    void resetEngine() override;
    void restartEngine() override;
    void startChannelMode() override;
    void stopChannelMode() override;
    bool isChannelMode() const override { return channelMode; }
    bool isEngineRunning() const override { return engine.isRunning(); }
    void updateChannelValues() override;
    bool isIdle() const override;

    // --- ArpeggiatorOwner -----------------------------------------------------------------
    void sendNoteOn(int32_t key, int32_t velocity) override;
    void sendNoteOff(int32_t key, int32_t velocity) override;
    double getPendingStartDelay() const override { return pendingStartDelay; }
    /** The context of the channel values; the tree's otherwise. */
    Context* getContext() const final;

    // --- Stored form ----------------------------------------------------------------------
    void writeToMessage(Message& message) const override;
    /** Absent fields read as their defaults; without sync_notes "Sync Notes"
        is on; without tempo_resolution "Resolution" is the older
        resolution's index (0 to 7). */
    void readFromMessage(const Message& message) override;
    void onParameterChanged(ServerObject* child) override;

    // --- Children and state ---------------------------------------------------------------
    BoolParameter& getEnable() { return enable; }
    BoolParameter& getSort() { return sort; }
    BoolParameter& getLatch() { return latch; }
    BoolParameter& getSyncNotes() { return syncNotes; }
    BoolParameter& getKeyboard() { return keyboard; }
    IntParameter& getGate() { return gate; }
    IntParameter& getVelocity() { return velocity; }
    BoolParameter& getUseKeyVelocity() { return useKeyVelocity; }
    IntParameter& getSwing() { return swing; }
    IntParameter& getOctave() { return octave; }
    IntParameter& getResolution() { return resolution; }
    IntParameter& getStepLengthModulation() { return stepLengthModulation; }
    IntParameter& getMode() { return mode; }
    ArpeggiatorScanZoneParams& getScanZone() { return scanZone; }
    Arpeggiator& getEngine() { return engine; }
    const Arpeggiator& getEngine() const { return engine; }
    ChannelValues* getChannelValueRecord() const { return channelValues.get(); }
    double getTickAccumulator() const { return tickAccumulator; }
    int32_t getNextEventTicks() const { return nextEventTicks; }
    /** The note-offs held back by the pedals, one entry per key in order
        (note -1: void), with the key's latest release velocity. */
    const std::vector<std::pair<int32_t, int32_t>>& getDeferredNoteOffs() const { return deferredNoteOffs; }
    bool isSostenutoKey(int32_t note) const { return sostenutoKeys.test(static_cast<std::size_t>(note & 127)); }

    /** The division index of a resolution shortened by a step-length modulation. */
    static int32_t modulatedResolution(int32_t resolution, int32_t stepLengthModulation);

private:
    /** The owning performance's slot (0 or 1) whose clock drives the engine. */
    int32_t clockIndex() const;
    /** The performance above the slot, looked up once per channel-mode start. */
    const PerformanceServices* owningPerformance() const;
    /** The value of lane 0 with the modulations by the slot's channel values. */
    int32_t modulatedInt(const IntParameter& parameter) const;
    float modulatedFloat(const IntParameter& parameter) const;
    void writePendingSettings();
    // handleMidiEvent by kind; each returns whether the message goes on to the target.
    bool handleNoteOn(int32_t note, int32_t velocity);
    /** A key released, or its note-off deferred while a pedal holds it. */
    bool handleNoteOff(int32_t note, int32_t releaseVelocity);
    bool handleSustain(int32_t value);
    bool handleSostenuto(int32_t value);
    void sendToTarget(uint8_t status, int32_t key, int32_t velocity);
    void deferNoteOff(int32_t note, int32_t velocity);
    void flushDeferredNoteOffs();
    void clearPedals();
    /** Runs job where the engine runs, waiting for it. */
    void runOnEngineSide(const std::function<void()>& job);

    BoolParameter enable;
    BoolParameter sort;
    BoolParameter latch;
    BoolParameter syncNotes;
    BoolParameter keyboard;
    IntParameter gate;
    IntParameter velocity;
    BoolParameter useKeyVelocity;
    IntParameter swing;
    IntParameter octave;
    IntParameter resolution;
    IntParameter stepLengthModulation;
    IntParameter mode;
    ArpeggiatorScanZoneParams scanZone;

    Context* context;
    std::unique_ptr<ArpeggiatorSlotChannelValues> channelValues;
    bool channelMode = false;
    std::bitset<128> sostenutoKeys;
    bool sustainDown = false;
    bool sostenutoDown = false;
    bool sustainPassPending = false;
    bool sostenutoPassPending = false;
    std::vector<std::pair<int32_t, int32_t>> deferredNoteOffs;
    /** By key: the note-offs held back (one per press the pedals keep). */
    std::array<uint8_t, 128> deferredPresses{};
    Arpeggiator engine;
    int32_t nextEventTicks = 0;
    double tickAccumulator = 0.0;
    double pendingStartDelay = 0.0;
    mutable const PerformanceServices* cachedPerformance = nullptr;
    mutable bool performanceResolved = false;
};

} // namespace Calypter
