#include "Engine/Engine.h"

#include "Engine/Context.h"
#include "Object/ParameterSmoother.h"
#include "Object/SynchronousEditQueue.h"

namespace Calypter
{

Engine::Engine(Context& owner) : context(owner), parameterSmoother(std::make_unique<ParameterSmoother>(owner))
{
}

Engine::~Engine()
{
    setShuttingDown();
}

void Engine::processBlock()
{
    setProcessing();
    if (SynchronousEditQueue* queue = context.getSynchronousEditQueue())
        queue->runPending();
    parameterSmoother->process();
}

} // namespace Calypter
