#pragma once

#include <atomic>
#include <memory>

namespace Calypter
{

class Context;
class ParameterSmoother;

/** The engine of one context: so far its state flags, its parameter smoother
    and the model's part of the per-block processing step. Its threads,
    processing and settings are added by their own parts. */
class Engine
{
public:
    explicit Engine(Context& context);
    virtual ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Context& getContext() const { return context; }

    /** Set when the engine's teardown begins. */
    bool isShuttingDown() const { return shuttingDown.load(); }
    /** Set by the constructor, cleared whenever the engine runs its processing cycle. */
    bool isNotYetProcessing() const { return notYetProcessing.load(); }

    /** The smoother of int value changes; lives as long as the engine. */
    ParameterSmoother* getParameterSmoother() const { return parameterSmoother.get(); }

    /** The per-block step on the audio thread: runs the jobs waiting in the
        context's synchronous edit queue, then the parameter smoother's step. */
    void processBlock();

protected:
    void setShuttingDown() { shuttingDown.store(true); }
    void setProcessing() { notYetProcessing.store(false); }

private:
    Context& context;
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> notYetProcessing{true};
    std::unique_ptr<ParameterSmoother> parameterSmoother;
};

} // namespace Calypter
