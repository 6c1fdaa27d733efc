#pragma once

#include <functional>

namespace Calypter
{

class ParameterSmoother;
class TaskQueue;

/** The engine's threads and edit queues as the layers below the engine ask
    about them through their Context (see the forwarders of the same names
    there). */
class EngineThreads
{
public:
    virtual bool isEngineShuttingDown() const = 0;
    virtual bool isSynthesizerRunning() const = 0;
    virtual bool hasEditTransactionThread() const = 0;
    virtual bool isEditTransactionThread() const = 0;
    virtual bool isEngineThread() const = 0;
    virtual bool isAudioThread() const = 0;
    virtual bool productQueuesParameterChanges() const = 0;
    virtual ParameterSmoother* getParameterSmoother() const = 0;
    virtual TaskQueue* getTaskQueue() const = 0;
    virtual void runAfterQueuedEdits(const std::function<void()>& job) = 0;
    virtual void registerThreadEditFifo() = 0;

protected:
    ~EngineThreads() = default;
};

} // namespace Calypter
