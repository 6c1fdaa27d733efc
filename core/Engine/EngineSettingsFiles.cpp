/*
 * Loads, saves and recalls the engine's preferences and the product's settings as files below the
 * internal folder. The path helpers answer an empty string when a part of the path is unknown, and
 * loading and saving take that as having no file. Saves go through writePreferences, one at a time
 * under writeMutex. A changed setting only starts a timer through scheduleGlobalSettingsWrite,
 * which scheduleMutex and writesScheduled keep in step with stopSettingsWriteTimer.
 */
#include "Engine/Engine.h"

#include "Context/Context.h"
#include "Engine/DebugSettings.h"
#include "Engine/EngineInternal.h"
#include "Engine/SystemPreferences.h"
#include "Engine/TestSignalGenerator.h"
#include "FileSystem/FileSystem.h"
#include "Object/ServerObject.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"
#include "Storage/SafeSave.h"

#include <Poco/Path.h>

namespace Calypter
{

// --- Settings files -------------------------------------------------------------

void Engine::readProductSettings()
{
    if (!productSettings || !productSettings->isStorable())
        return;
    ProductEngine* product = productParts.engine;
    Context::WriteLock lock(context);
    bool read = false;
    // A product without settings files leaves read false and so gets the defaults, as does an
    // empty path or a failed load.
    if (product == nullptr || product->usesSettingsFiles())
    {
        const std::string path = getProductSettingsPath();
        read = !path.empty() && loadWithBackup(*productSettings, path);
    }
    if (!read)
        productSettings->recallDefaultSettings();
}

void Engine::stopSettingsWriteTimer()
{
    {
        // The scope ends before stopTimer, so scheduleMutex is not held during the wait. A second
        // call finds the flag cleared and returns.
        std::lock_guard<std::mutex> guard(scheduleMutex);
        if (!writesScheduled)
            return;
        writesScheduled = false;
    }
    // Waits for a write that runs at this moment; the object stays until the
    // engine goes, so late schedule calls find it.
    settingsWriteTimer->stopTimer(context, true);
}

std::string Engine::internalFilePath(const std::string& relative)
{
    Poco::Path internal = FileSystem::getInstance().getInternalPath();
    // Without this check the relative path alone would be returned and would resolve against the
    // working directory.
    if (internal.toString().empty())
        return std::string();
    internal.makeDirectory();
    // The relative text is parsed with forward slashes on every platform: "/data/internal" and
    // "a/b" give "/data/internal/a/b" on a Unix system.
    internal.append(Poco::Path(relative, Poco::Path::PATH_UNIX));
    return internal.toString();
}

std::string Engine::productSettingsFileName() const
{
    return productSettings ? productSettings->getName() + settingsFileExtension : std::string();
}

std::string Engine::getPreferencesPath() const
{
    return internalFilePath(preferencesFileName);
}

std::string Engine::getProductSettingsPath() const
{
    const std::string name = productSettingsFileName();
    return name.empty() ? std::string() : internalFilePath(name);
}

std::string Engine::getFactoryPreferencesPath() const
{
    if (!productSettings)
        return std::string();
    return internalFilePath(productSettings->getName() + "/" + factoryFolderName + "/" + preferencesFileName);
}

std::string Engine::getFactoryProductSettingsPath() const
{
    if (!productSettings)
        return std::string();
    return internalFilePath(productSettings->getName() + "/" + factoryFolderName + "/" + productSettingsFileName());
}

bool Engine::writePreferences()
{
    // Two saves at once would write the same files, so the whole pass is serialised.
    std::lock_guard<std::mutex> guard(writeMutex);
    ProductEngine* product = productParts.engine;
    if (product != nullptr && !product->usesSettingsFiles())
        return true;

    bool written = true;
    // Without an Internal folder the preferences have nowhere to go.
    const std::string preferencesPath = getPreferencesPath();
    if (systemPreferences && !preferencesPath.empty())
        written = saveSafely(*systemPreferences, preferencesPath);
    if (productSettings && productSettings->isStorable())
    {
        const std::string path = getProductSettingsPath();
        // The save stands before "&& written", so a failed preferences save does not keep the
        // product settings from being saved; either failure still makes the answer false.
        written = !path.empty() && saveSafely(*productSettings, path) && written;
    }
    return written;
}

TestSignalGenerator* Engine::getTestSignalGenerator() const
{
    return systemPreferences ? &systemPreferences->getDebugSettings().getTestSignalGenerator() : nullptr;
}

bool Engine::isReadingPreferences() const
{
    return readingPreferences.load() || (systemPreferences && systemPreferences->isReading());
}

// Takes the context's read lock before writeMutex, so readProductSettings, which holds the write
// lock, cannot change the settings in the middle of a save.
bool Engine::writePreferencesShared()
{
    Context::ReadLock lock(context);
    return writePreferences();
}

void Engine::scheduleGlobalSettingsWrite()
{
    // Values set while a file is being read came from storage and need no write back.
    if (isReadingPreferences())
        return;
    // Held until the timer has started: once stopSettingsWriteTimer has cleared writesScheduled,
    // no later call can start the timer again.
    std::lock_guard<std::mutex> guard(scheduleMutex);
    if (writesScheduled)
        settingsWriteTimer->startTimer(context, settingsWriteDelayMs);
}

bool Engine::isSettingsWritePending() const
{
    return settingsWriteTimer->isTimerRunning();
}

// Reads the factory files between the product's start and finish calls, then schedules one write
// so that the recalled values reach the normal files. The three numbers are only passed on to the
// product.
void Engine::recallFactorySettings(int32_t first, int32_t second, int32_t third)
{
    recalling.store(true);
    ProductEngine* product = productParts.engine;
    if (product != nullptr)
        product->factoryRecallStarted(first, second, third);

    if (systemPreferences)
    {
        // Set only around this read, so the schedule calls it causes are ignored. It must be false
        // again before the schedule call at the end, which would otherwise do nothing.
        readingPreferences.store(true);
        systemPreferences->readStoredObjectFromFile(getFactoryPreferencesPath(), nullptr);
        readingPreferences.store(false);
    }
    if (productSettings)
        productSettings->readStoredObjectFromFile(getFactoryProductSettingsPath(), nullptr);
    // The factory sound file is imported by the sound library, when there is one.

    if (product != nullptr)
        product->factoryRecallFinished();
    // Unless the preferences are being read.
    scheduleGlobalSettingsWrite();
    recalling.store(false);
}

} // namespace Calypter
