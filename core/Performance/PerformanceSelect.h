#pragma once

#include "Context/SharedThreadTimer.h"
#include "Object/ServerObject.h"
#include "Parameter/DatabaseIdParameter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Calypter
{

class Performance;
struct PerformanceResources;

/** The server's "Current Performance": its child "Select" holds the
    sound-library row id of the chosen performance (-1 before the first
    choice, 0 for the default performance). A change of "Select" waits
    selectionDelayMs for further changes, then the engine's background task
    takes the performance of that row from the context's performance pool
    (loading it at once when needed) and makes it the current one: it
    becomes the child "Object", its undo manager reports to the server's
    undo publisher, its load-status listener stops waiting (its progress
    shows 100), the sound-transition manager is asked to switch to it
    (taking a pool use of its own while it is pending or sounds), and a
    later store under a new row makes "Select" follow.
    Once a selection has completed and the engine's blocks run, the server
    is told, once, that the synthesizer runs.

    Threads: "Select" changes under the context's write lock; the timer
    runs on the shared timer thread and only posts the load; the load and
    setCurrentPerformance run under the context's write lock. The
    destructor stops the timer and waits for a load in progress, so it must
    not run under the context's write lock while the engine's task thread
    still runs (the context stops that thread first). */
class PerformanceSelect : public ServerObject, public SharedThreadTimer, public Object::Listener
{
public:
    static constexpr const char* objectName = "Current Performance";
    static constexpr const char* currentChildName = "Object";
    static constexpr int32_t selectionDelayMs = 50;

    explicit PerformanceSelect(Context& context, const std::string& name = objectName,
                               int32_t delayMs = selectionDelayMs);
    /** Stops the timer, drops pending loads and gives the current
        performance back to its pool. */
    ~PerformanceSelect() override;

    Context* getContext() const override { return &context; }
    DatabaseIdParameter& getSelect() { return select; }
    /** The current performance (one pool use held), or null. Read under the
        context's lock. */
    Performance* getCurrentPerformance() const { return current; }

    /** "Select" changed: a value other than the last requested one
        (re)starts the delay. */
    void onParameterChanged(ServerObject* child) override;
    /** Posts loadSelectedPerformance to the engine's background task queue
        (runs it here when the engine has no task thread). */
    void timerCallback() override;
    /** Takes the performance of "Select" from the pool, reloads its
        programs from the library when the debug setting "Always Load
        Original Program" is on, and makes it current; then
        announceSynthesizerIfRunning. */
    void loadSelectedPerformance();
    /** Makes performance (holding one use that this call takes over; null
        for none) the current one, under the context's write lock. The same
        performance again only gives that use back. */
    void setCurrentPerformance(Performance* performance);
    /** Tells the server, once, that the synthesizer runs when a selection
        has completed and the engine's blocks run. Called after each of the
        two; any thread but the audio threads. */
    void announceSynthesizerIfRunning();

    /** The current performance was stored under another row: "Select"
        follows, without undo. */
    void objectDatabaseIdChanged(Object* object, bool changedDuringWrite) override;

private:
    /** Serialises loads with the destructor; closed once it runs. */
    struct LoadGate
    {
        std::mutex lock;
        bool closed = false;
    };

    Context& context;
    const PerformanceResources& resources;
    const int32_t delayMs;
    DatabaseIdParameter select;
    Performance* current = nullptr;
    std::atomic<long long> lastRequestedId{-1};
    std::atomic<bool> selectionCompleted{false};
    std::atomic<bool> synthAnnounced{false};
    std::shared_ptr<LoadGate> gate;
};

} // namespace Calypter
