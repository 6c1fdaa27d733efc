#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Context;

/** The process-wide registry of engine contexts, in registration order.

    Registering the first context runs the global one-time set-up of the
    framework's singletons; removing the last one calls the product's
    releaseGlobals and deletes every shut-down singleton. Both run under the
    manager's recursive mutex. Not a shut-down singleton itself.
*/
class ContextManager
{
public:
    /** The manager, created on first use. Any thread. */
    static ContextManager& getInstance();

    ContextManager();
    virtual ~ContextManager();

    ContextManager(const ContextManager&) = delete;
    ContextManager& operator=(const ContextManager&) = delete;

    /** Runs the global set-up when no context is registered yet, then appends
        the context and installs the manager's forwarder of published
        descriptor changes (ServerParameterDescriptor), which hands each change
        to the descriptor publisher of every running context. */
    void addContext(Context* context, uint32_t sampleMemoryMiB, const std::string& storageRoot, double clockMHz,
                    int32_t numCores, bool createExternal);
    /** Removes the first entry of the context; when none is left, releases the globals. */
    void removeContext(Context* context);
    /** True when a running context's audio threads run and the caller is one of them. */
    bool isAudioThread();
    /** The product's releaseGlobals, then DeletedAtShutdown::deleteAll. */
    void releaseGlobals();
    /** The global one-time set-up (each singleton is made only when missing;
        the product registers its effects and voice models on the first run
        after a release). */
    void initialiseGlobals(uint32_t sampleMemoryMiB, const std::string& storageRoot, double clockMHz,
                           int32_t numCores, bool createExternal);

    int getNumContexts();
    /** How often the global set-up has run in this process. */
    int getNumGlobalInitialisations();

private:
    class DescriptorChangeForwarder;

    std::recursive_mutex mutex;
    std::shared_ptr<DescriptorChangeForwarder> descriptorChangeForwarder;
    std::vector<Context*> contexts;
    int numGlobalInitialisations = 0;
    bool productModelsRegistered = false;
};

} // namespace Calypter
