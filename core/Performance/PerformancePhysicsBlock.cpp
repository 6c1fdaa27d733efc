/*
 * Feeds a physics modulator with position requests, recentres and MIDI, and passes its results on.
 * A position request goes through the edit-transaction queue, or runs directly when there is none,
 * into a sequence-numbered mailbox; a recentre only sets a flag. processBlock takes up both, runs
 * the modulator, hands out four outputs and publishes values for the query. Requests are dropped
 * unless activate has raised the count to at least 1.
 */
#include "Performance/PerformancePhysicsBlock.h"

#include "MIDI/MidiMessage.h"
#include "Object/EditResources.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/Modulation/ModulationSourceData.h"

namespace Calypter
{

PerformancePhysicsBlock::PerformancePhysicsBlock(WhirlaPhysics& owner, bool isOffered,
                                                 const EditResources& editResources)
    : physics(owner), offered(isOffered), edits(editResources)
{
    // queryValues start at 0; this replaces them with the fresh block's values, so a query before
    // the first block has something to read.
    publishQuery();
    physics.setBlockOwner(this);
}

PerformancePhysicsBlock::~PerformancePhysicsBlock()
{
    physics.setBlockOwner(nullptr);
}

void PerformancePhysicsBlock::activate()
{
    activityCount.fetch_add(1);
}

// A request already waiting survives this; only reset or the next processed block clears it.
void PerformancePhysicsBlock::deactivate()
{
    int32_t count = activityCount.load();
    // A failed exchange reloads count, so the zero test is repeated. With the count at 1 and two
    // callers, one stores 0 and the other sees 0 and stops.
    while (count > 0 && !activityCount.compare_exchange_weak(count, count - 1))
    {
    }
}

void PerformancePhysicsBlock::reset()
{
    const WhirlaPhysicsSubRateParams fresh;
    block.copyStateFrom(fresh);
    block.stepCount = fresh.stepCount;
    block.frameCount = fresh.frameCount;
    block.timeAccumulator = fresh.timeAccumulator;
    block.resetMidiState();
    recentrePending.store(false);
    publishQuery();
    // Marks a completed request as applied, which discards it. One still being written survives:
    // sequence 5 gives 4 here, and its final 6 then differs.
    appliedSequence = mailbox.sequence.load(std::memory_order_acquire) & ~1u;
}

void PerformancePhysicsBlock::recentreActiveBlock()
{
    if (activityCount.load() >= 1)
        recentrePending.store(true, std::memory_order_release);
}

// Expects one writer at a time, because the sequence is loaded and stored in separate steps. From
// 4 it goes to 5 during the write and 6 after it.
void PerformancePhysicsBlock::postPosition(bool padPressed, float x, float y, float velocityX, float velocityY)
{
    // A reader that sees any new field (released after the odd sequence) sees the sequence move.
    const uint32_t sequence = mailbox.sequence.load(std::memory_order_relaxed);
    mailbox.sequence.store(sequence | 1u, std::memory_order_relaxed);
    mailbox.padPressed.store(padPressed, std::memory_order_release);
    mailbox.x.store(x, std::memory_order_release);
    mailbox.y.store(y, std::memory_order_release);
    mailbox.velocityX.store(velocityX, std::memory_order_release);
    mailbox.velocityY.store(velocityY, std::memory_order_release);
    mailbox.sequence.store((sequence | 1u) + 1u, std::memory_order_release);
}

void PerformancePhysicsBlock::applyPending()
{
    // The plain load spares idle blocks the exchange. Recentring comes first, so a position
    // waiting alongside it is applied on top and wins.
    if (recentrePending.load(std::memory_order_relaxed) && recentrePending.exchange(false, std::memory_order_acquire))
        block.recentre();
    const uint32_t first = mailbox.sequence.load(std::memory_order_acquire);
    if (first == appliedSequence || (first & 1u) != 0)
        return;
    const bool padPressed = mailbox.padPressed.load(std::memory_order_acquire);
    const float x = mailbox.x.load(std::memory_order_acquire);
    const float y = mailbox.y.load(std::memory_order_acquire);
    const float velocityX = mailbox.velocityX.load(std::memory_order_acquire);
    const float velocityY = mailbox.velocityY.load(std::memory_order_acquire);
    // Written meanwhile: the next block reads it whole.
    if (mailbox.sequence.load(std::memory_order_relaxed) != first)
        return;
    // Set only once the read proved whole; after an early return the old number stays, so the next
    // block tries again.
    appliedSequence = first;
    WhirlaPhysics::setPosition(block, padPressed, x, y, velocityX, velocityY);
}

void PerformancePhysicsBlock::processBlock(const ModulationSourceData* data, PerformanceModulationOutputs& outputs)
{
    if (!offered)
        return;
    applyPending();
    physics.processVoice(data, block);
    for (int output = 0; output < 4; ++output)
        outputs.physics[static_cast<size_t>(output)] = block.outputValue(output)[0];
    publishQuery();
}

void PerformancePhysicsBlock::publishQuery()
{
    // Block units are hundredths of the query's: 50 is published as 0.5. queryPosition reads by
    // the same index order.
    const float values[5] = {block.outputPosition.x / 100.0f, block.outputPosition.y / 100.0f,
                             block.outputGravityPoint.x / 100.0f, block.outputGravityPoint.y / 100.0f,
                             block.inverseStrength / 100.0f};
    for (size_t i = 0; i < queryValues.size(); ++i)
        queryValues[i].store(values[i], std::memory_order_relaxed);
    queryEnabled.store(block.physicsEnabled, std::memory_order_relaxed);
}

void PerformancePhysicsBlock::handleMidiMessage(const MidiMessage& message)
{
    // Three bytes are read below, so a shorter message would be read past its end.
    if (!offered || message.getSize() < 3)
        return;
    const uint8_t* bytes = message.getData();
    physics.handleMidiMessage(block, bytes[0], bytes[1], bytes[2]);
}

bool PerformancePhysicsBlock::requestPosition(bool padPressed, float x, float y, float velocityX, float velocityY)
{
    const auto apply = [this, padPressed, x, y, velocityX, velocityY] {
        // Tested when the job runs, not when it is posted, so true can be returned for a request
        // that is then dropped.
        if (activityCount.load() >= 1)
            postPosition(padPressed, x, y, velocityX, velocityY);
    };
    EditTransactionFifoSet* fifos = edits.editTransactionFifoSet;
    if (fifos == nullptr)
    {
        apply();
        return true;
    }
    return fifos->post(&physics, apply);
}

PerformancePhysicsBlock::Position PerformancePhysicsBlock::queryPosition() const
{
    Position position;
    position.physicsEnabled = queryEnabled.load(std::memory_order_relaxed);
    position.positionX = queryValues[0].load(std::memory_order_relaxed);
    position.positionY = queryValues[1].load(std::memory_order_relaxed);
    position.gravityPointX = queryValues[2].load(std::memory_order_relaxed);
    position.gravityPointY = queryValues[3].load(std::memory_order_relaxed);
    position.inverseStrength = queryValues[4].load(std::memory_order_relaxed);
    return position;
}

WhirlaPhysicsSubRateParams* PerformancePhysicsBlock::getActivePhysicsBlock()
{
    return activityCount.load() >= 1 ? &block : nullptr;
}

} // namespace Calypter
