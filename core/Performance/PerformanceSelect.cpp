#include "Performance/PerformanceSelect.h"

#include "Context/Context.h"
#include "Context/EngineServer.h"
#include "Context/TaskQueue.h"
#include "Database/DatabaseSelectorParameterDescriptor.h"
#include "Performance/Performance.h"
#include "Performance/PerformancePool.h"
#include "Performance/PerformanceResources.h"
#include "Pool/BackgroundLoader.h"
#include "SoundLibrary/DatabaseObject.h"
#include "SoundLibrary/SoundLibrary.h"

#include <exception>

namespace Calypter
{
namespace
{

constexpr int32_t performanceRecordType = ZarvProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE;

/** Whether the sound library holds the row; true when it cannot tell. */
bool libraryHasRow(long long rowId)
{
    SoundLibrary* library = SoundLibrary::getInstance();
    if (library == nullptr)
        return true;
    try
    {
        SoundLibraryBase::Record record;
        return library->readRecord(rowId, record);
    }
    catch (const std::exception&)
    {
        return true;
    }
}

} // namespace

PerformanceSelect::PerformanceSelect(Context& owner, const std::string& name, int32_t delay)
    : ServerObject(name), context(owner), resources(owner.get<PerformanceResources>()), delayMs(delay),
      gate(std::make_shared<LoadGate>())
{
    addParameter(&select, "Select", getDatabaseSelector(performanceRecordType), ParameterValue(int64_t(-1)), 1);
}

PerformanceSelect::~PerformanceSelect()
{
    stopTimer(context, true);
    {
        // A load running now ends first; queued ones find the gate closed.
        std::lock_guard<std::mutex> guard(gate->lock);
        gate->closed = true;
    }
    setCurrentPerformance(nullptr);
    removeChildren(0, getNumChildren(), false);
}

void PerformanceSelect::onParameterChanged(ServerObject* child)
{
    if (child != &select)
        return;
    const long long value = select.getRowId();
    if (lastRequestedId.exchange(value) != value)
        startTimer(context, delayMs);
}

void PerformanceSelect::timerCallback()
{
    stopTimer(context, false);
    std::shared_ptr<LoadGate> loadGate = gate;
    auto job = [this, loadGate] {
        std::lock_guard<std::mutex> guard(loadGate->lock);
        if (!loadGate->closed)
            loadSelectedPerformance();
    };
    if (TaskQueue* queue = context.getTaskQueue())
        queue->runOrPostTask(job, true);
}

void PerformanceSelect::loadSelectedPerformance()
{
    Performance* performance = nullptr;
    {
        Context::WriteLock exclusive(context);
        const long long rowId = select.getRowId();
        if (PerformancePool* pool = resources.performancePool)
            performance = pool->acquireObject(rowId, BackgroundLoader::Immediate);
        // The pool's object of a row the library does not hold is no
        // performance; one of a row that cannot be read is still served.
        if (performance != nullptr && performance->getLoadState() == PoolObject::LoadFailed && !libraryHasRow(rowId))
        {
            performance->release(false);
            performance = nullptr;
        }
        if (performance != nullptr)
            performance->setDatabaseRowId(rowId);
    }
    if (performance != nullptr && context.alwaysLoadsOriginalPrograms())
    {
        // Its programs as their library records hold them, not as stored with it.
        Context::WriteLock exclusive(context);
        performance->updateProgramsFromLibrary(nullptr, nullptr);
    }
    setCurrentPerformance(performance);
    selectionCompleted.store(true);
    announceSynthesizerIfRunning();
}

void PerformanceSelect::announceSynthesizerIfRunning()
{
    // Each side sets its own flag before it reads the other's, so the later
    // of the selection and the first block announces.
    if (!selectionCompleted.load() || !context.isSynthesizerRunning() || synthAnnounced.exchange(true))
        return;
    if (EngineServer* server = resources.engineServer)
        server->publishSynthRunning();
}

void PerformanceSelect::setCurrentPerformance(Performance* performance)
{
    Context::WriteLock exclusive(context);
    if (performance != nullptr && performance == current)
    {
        performance->release(false);
        return;
    }
    Performance* const old = current;
    if (old != nullptr)
        old->removeListener(this);
    current = performance;

    const int index = indexOfChildByName(currentChildName);
    if (performance != nullptr)
    {
        performance->setName(currentChildName);
        if (index >= 0)
            replaceChild(index, performance, false);
        else
            appendChild(performance);
        performance->addListener(this);
        // Loads it waited for before no longer show. Detached from the
        // objects too: they outlive a performance that could be deleted.
        performance->getLoadStatusListener().removeAllObjects();
        // The sound-transition manager takes its own use and fades over to it.
        context.requestPerformance(performance);
    }
    else if (index >= 0)
    {
        removeChildren(index, 1, false);
    }

    // The old performance goes back to its pool, which may refresh it.
    if (old != nullptr)
        old->release(false);
}

void PerformanceSelect::objectDatabaseIdChanged(Object* object, bool)
{
    if (object == nullptr || object != current)
        return;
    select.setValue(ParameterValue(int64_t(object->getDatabaseRowId())), ChangedInternallyDirect);
}

} // namespace Calypter
