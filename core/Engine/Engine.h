#pragma once

#include <atomic>

namespace Calypter
{

class Context;

/** The engine of one context: so far the two state flags that the object model
    reads. Its threads, processing and settings are added by its own parts. */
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

protected:
    void setShuttingDown() { shuttingDown.store(true); }
    void setProcessing() { notYetProcessing.store(false); }

private:
    Context& context;
    std::atomic<bool> shuttingDown{false};
    std::atomic<bool> notYetProcessing{true};
};

} // namespace Calypter
