/*
 * Keeps the list of live contexts and ties the process-wide singletons to it: the first context to
 * be added sets them up, and the removal of the last one releases them. The manager itself is made
 * on first use. One recursive mutex guards the list and the set-up state, and it has to be
 * recursive because adding and removing a context call the global steps with it already held.
 * Changes to published descriptors pass through a forwarder that finds the publishers of the
 * running contexts in the same list.
 */
#include "Engine/ContextManager.h"

#include "API/ZmqContext.h"
#include "Context/Context.h"
#include "Context/CurrentObjectMap.h"
#include "Database/DatabaseSelectorParameterDescriptor.h"
#include "Database/DatabaseUuidSelectorParameterDescriptor.h"
#include "Database/SoundListItemParameterDescriptor.h"
#include "Engine/CpuInfo.h"
#include "FileSystem/FileSystem.h"
#include "MIDI/ControlChangeDescriptorTable.h"
#include "Object/DefaultsManager.h"
#include "Parameter/Modulation/BuiltInModulationSources.h"
#include "Parameter/Modulation/PerformanceModulationSource.h"
#include "Parameter/ServerParameterDescriptor.h"
#include "Performance/Notes/ChannelValues.h"
#include "Performance/Oscillators/WaveSequencerBase.h"
#include "Product/ProductBase.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Storage/CollectionFileCacheManager.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "Utility/DeletedAtShutdown.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace Calypter
{
namespace
{

std::atomic<ContextManager*> instance{nullptr};

std::mutex& creationMutex()
{
    // Allocated and never deleted, so the mutex is still valid if the manager is asked for while
    // static objects are being destroyed.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

} // namespace

ContextManager& ContextManager::getInstance()
{
    if (ContextManager* existing = instance.load())
        return *existing;
    std::lock_guard<std::mutex> guard(creationMutex());
    // Looks again under the lock, as another thread may have created the manager between the first
    // look and the lock. Without this, two threads could each make one.
    if (ContextManager* existing = instance.load())
        return *existing;
    auto* created = new ContextManager;
    instance.store(created);
    return *created;
}

/** Hands a published descriptor's change to the descriptor publisher of
    every running context; the publishers are called without the manager's
    lock held. */
class ContextManager::DescriptorChangeForwarder : public ServerParameterDescriptor::PublishedChangeForwarder
{
public:
    explicit DescriptorChangeForwarder(ContextManager& owner) : manager(owner) {}

    void forwardPublishedChange(ServerParameterDescriptor& descriptor,
                                const ParameterDescriptor::ListenerCallback& callback) override
    {
        // The publishers are collected under the lock and called after it is released, so a
        // callback that takes other locks cannot deadlock against a thread waiting for this mutex.
        std::vector<ParameterDescriptor::Listener*> publishers;
        {
            std::lock_guard<std::recursive_mutex> guard(manager.mutex);
            for (Context* context : manager.contexts)
                if (context->isRunning())
                    if (ParameterDescriptor::Listener* publisher = context->getDescriptorPublisher())
                        publishers.push_back(publisher);
        }
        for (ParameterDescriptor::Listener* publisher : publishers)
            callback(publisher, &descriptor);
    }

private:
    ContextManager& manager;
};

ContextManager::ContextManager() : descriptorChangeForwarder(std::make_shared<DescriptorChangeForwarder>(*this))
{
}

ContextManager::~ContextManager()
{
    // A copy is needed because a failed exchange overwrites its first argument. The pointer is
    // cleared only if it still refers to this object.
    ContextManager* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

void ContextManager::addContext(Context* context, uint32_t sampleMemoryMiB, const std::string& storageRoot,
                                double clockMHz, int32_t numCores, bool createExternal)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Only the first context's arguments reach the globals; those of a context added while another
    // is listed are ignored. The context is appended after the set-up, so if that throws, the list
    // stays empty and the next attempt runs it again.
    if (contexts.empty())
        initialiseGlobals(sampleMemoryMiB, storageRoot, clockMHz, numCores, createExternal);
    contexts.push_back(context);
    ServerParameterDescriptor::setPublishedChangeForwarder(descriptorChangeForwarder);
}

void ContextManager::removeContext(Context* context)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    auto it = std::find(contexts.begin(), contexts.end(), context);
    // A context that is not listed changes nothing, so a second removal cannot release the globals
    // again.
    if (it == contexts.end())
        return;
    contexts.erase(it);
    if (contexts.empty())
        releaseGlobals();
}

bool ContextManager::isAudioThread()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    for (Context* context : contexts)
        if (context->isRunning() && context->isAudioThread())
            return true;
    return false;
}

void ContextManager::releaseGlobals()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // The product lets go of its globals first, while the singletons it may refer to still exist.
    if (ProductBase* product = ProductBase::instance())
        product->releaseGlobals();
    DeletedAtShutdown::deleteAll();
    productModelsRegistered = false;
}

void ContextManager::initialiseGlobals(uint32_t /*sampleMemoryMiB*/, const std::string& storageRoot,
                                       double clockMHz, int32_t numCores, bool createExternal)
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // Counts set-ups, not contexts: three contexts alive together count once, and a new one after
    // all three have gone makes it 2.
    ++numGlobalInitialisations;

    // Whole MHz; a clock that is no positive int32 counts as 0 (CpuInfo then measures it).
    const bool clockFits = clockMHz >= 0.0 && clockMHz < 2147483648.0;
    // The fraction is dropped, so 2999.7 becomes 2999. The range is tested first because
    // converting a double that does not fit an int32 is undefined; NaN fails the test as well and
    // gives 0.
    if (CpuInfo* cpu = CpuInfo::getInstance())
        cpu->init(clockFits ? static_cast<int32_t>(clockMHz) : 0, numCores);

    FileSystem& files = FileSystem::getInstance();
    if (!storageRoot.empty())
        files.initialise(storageRoot, createExternal);
    // A context without a storage root has no library folders to open.
    if (!storageRoot.empty())
        if (SoundLibrary* library = SoundLibrary::getInstance())
            library->initialize();
    if (DefaultsManager* defaults = DefaultsManager::instance())
        defaults->loadAll();
    CurrentObjectMap::getInstance();
    VoiceModelManager& voiceModels = *VoiceModelManager::getInstance();
    ProductBase* product = ProductBase::instance();
    if (product != nullptr)
        product->initialiseGlobals();
    // The lists go with the shut-down singletons, so the product fills them once per set-up.
    if (product != nullptr && !productModelsRegistered)
    {
        product->registerEffectsAndVoiceModels(*EffectAlgorithmManager::getInstance(), voiceModels);
        productModelsRegistered = true;
    }
    // The results of these calls are dropped: they are made so that the shared objects are reached
    // here, under the mutex, before the first context goes on to build its engine.
    API::ZmqContext::getInstance();
    ChannelValues::getDefaultValues();
    CollectionFileCacheManager::getInstance();
    ControlChangeDescriptorTable::getInstance();
    // The engine's threads only look modulation sources up, never create them.
    BuiltInModulationSources::getInstance();
    ModulationSourcePerformanceVectorEG::getInstance();
    ModulationSourcePerformanceWhirlaPhysics::getInstance();
    ModulationSourcePerformanceWhirlaPhysicsUnipolarOutputs::getInstance();
    // A stored Sample lane reads as a Sample lane even before any wave sequencer was built.
    WaveSequencerBase::registerSampleLanes();
    createAllDatabaseSelectors();
    createAllDatabaseUuidSelectors();
    SoundListItemParameterDescriptor::getInstance();
}

int ContextManager::getNumContexts()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return static_cast<int>(contexts.size());
}

int ContextManager::getNumGlobalInitialisations()
{
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return numGlobalInitialisations;
}

} // namespace Calypter
