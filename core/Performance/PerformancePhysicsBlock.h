#pragma once

#include "SubRate/Components/Modulator/WhirlaPhysics/WhirlaPhysics.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Calypter
{

class MidiMessage;
class ModulationSourceData;
struct EditResources;
struct PerformanceModulationOutputs;

/** A performance's run-time share of its physics modulator: the block of
    its current sound, the activity count (while at least 1 the recentre job
    and position requests reach the block), the per-block drive that
    publishes X, Y, R and Theta for the physics sources, the MIDI hand-over,
    and the product's position request and query.

    The block is processed and read on the engine's processing side. A
    position request and the recentre are jobs of the edit-transaction
    queue, whose thread runs beside the blocks: the jobs leave them in a
    mailbox (a sequence-checked set of atomics) that the next block applies
    before it processes. Nothing on the processing path allocates or locks. */
class PerformancePhysicsBlock : public WhirlaPhysics::BlockOwner
{
public:
    /** What the position query answers: positions and gravity point 0..1,
        the strength -1..1. */
    struct Position
    {
        bool physicsEnabled = false;
        float positionX = 0.5f;
        float positionY = 0.5f;
        float gravityPointX = 0.5f;
        float gravityPointY = 0.5f;
        float inverseStrength = 0.0f;
    };

    /** offered: whether the product offers the physics feature; without it
        the performance neither processes the modulator nor hands it MIDI.
        edits: the context's edit-transaction queue, as it is made and goes. */
    PerformancePhysicsBlock(WhirlaPhysics& physics, bool offered, const EditResources& edits);
    ~PerformancePhysicsBlock() override;

    PerformancePhysicsBlock(const PerformancePhysicsBlock&) = delete;
    PerformancePhysicsBlock& operator=(const PerformancePhysicsBlock&) = delete;

    bool isOffered() const { return offered; }

    /** The performance starts sounding: the count goes up. */
    void activate();
    /** It stops: the count goes down (never below 0). */
    void deactivate();
    int32_t getActivityCount() const { return activityCount.load(); }

    /** The constructed state back: ball and gravity point centred and still,
        step clock 0, MIDI bytes reset, lag state 0. Processing side. */
    void reset();

    /** One sub-rate block: processVoice over data (when offered), then the
        four outputs of lane 0 into outputs' physics values. */
    void processBlock(const ModulationSourceData* data, PerformanceModulationOutputs& outputs);
    /** A MIDI message routed to the modulator (when offered); messages
        shorter than three bytes are ignored. */
    void handleMidiMessage(const MidiMessage& message);

    /** The position request: a job applies pad, position (x 100) and
        velocity (x 2/15) to the block while the count is at least 1
        (non-finite pairs are ignored there). Runs at once without an
        edit-transaction queue; false when the queue refused the job. */
    bool requestPosition(bool padPressed, float x, float y, float velocityX, float velocityY);
    /** The position query: what the last block published. Any thread. */
    Position queryPosition() const;

    /** The block while the count is at least 1; else null. */
    WhirlaPhysicsSubRateParams* getActivePhysicsBlock() override;
    /** Leaves the recentre for the next block while the count is at least 1. */
    void recentreActiveBlock() override;
    WhirlaPhysicsSubRateParams& getBlock() { return block; }
    const WhirlaPhysicsSubRateParams& getBlock() const { return block; }

private:
    /** A position request waiting for the next block: sequence is odd while
        it is written, even when complete. */
    struct PositionMailbox
    {
        std::atomic<uint32_t> sequence{0};
        std::atomic<bool> padPressed{false};
        std::atomic<float> x{0.5f};
        std::atomic<float> y{0.5f};
        std::atomic<float> velocityX{0.0f};
        std::atomic<float> velocityY{0.0f};
    };

    void postPosition(bool padPressed, float x, float y, float velocityX, float velocityY);
    /** Processing side: the waiting recentre and position request. */
    void applyPending();
    /** Processing side: the block's values for the position query. */
    void publishQuery();

    WhirlaPhysics& physics;
    const bool offered;
    const EditResources& edits;
    std::atomic<int32_t> activityCount{0};
    WhirlaPhysicsSubRateParams block;
    std::atomic<bool> recentrePending{false};
    PositionMailbox mailbox;
    /** The last mailbox sequence applied (processing side). */
    uint32_t appliedSequence = 0;
    /** What the query reads, published by each block. */
    std::atomic<bool> queryEnabled{false};
    std::array<std::atomic<float>, 5> queryValues{};
};

} // namespace Calypter
