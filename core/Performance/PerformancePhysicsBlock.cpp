#include "Performance/PerformancePhysicsBlock.h"

#include "Context/Context.h"
#include "MIDI/MidiMessage.h"
#include "Object/EditTransactionFifoSet.h"
#include "Parameter/Modulation/ModulationSourceData.h"

namespace Calypter
{

PerformancePhysicsBlock::PerformancePhysicsBlock(WhirlaPhysics& owner, bool isOffered)
    : physics(owner), offered(isOffered)
{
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

void PerformancePhysicsBlock::deactivate()
{
    int32_t count = activityCount.load();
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
}

void PerformancePhysicsBlock::processBlock(const ModulationSourceData* data, PerformanceModulationOutputs& outputs)
{
    if (!offered)
        return;
    physics.processVoice(data, block);
    for (int output = 0; output < 4; ++output)
        outputs.physics[static_cast<size_t>(output)] = block.outputValue(output)[0];
}

void PerformancePhysicsBlock::handleMidiMessage(const MidiMessage& message)
{
    if (!offered || message.getSize() < 3)
        return;
    const uint8_t* bytes = message.getData();
    physics.handleMidiMessage(block, bytes[0], bytes[1], bytes[2]);
}

bool PerformancePhysicsBlock::requestPosition(bool padPressed, float x, float y, float velocityX, float velocityY)
{
    const auto apply = [this, padPressed, x, y, velocityX, velocityY] {
        if (WhirlaPhysicsSubRateParams* active = getActivePhysicsBlock())
            WhirlaPhysics::setPosition(*active, padPressed, x, y, velocityX, velocityY);
    };
    Context* context = physics.getContext();
    EditTransactionFifoSet* fifos = context != nullptr ? context->getEditTransactionFifoSet() : nullptr;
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
    position.physicsEnabled = block.physicsEnabled;
    position.positionX = block.outputPosition.x / 100.0f;
    position.positionY = block.outputPosition.y / 100.0f;
    position.gravityPointX = block.outputGravityPoint.x / 100.0f;
    position.gravityPointY = block.outputGravityPoint.y / 100.0f;
    position.inverseStrength = block.inverseStrength / 100.0f;
    return position;
}

WhirlaPhysicsSubRateParams* PerformancePhysicsBlock::getActivePhysicsBlock()
{
    return activityCount.load() >= 1 ? &block : nullptr;
}

} // namespace Calypter
