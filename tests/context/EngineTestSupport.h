/*
 * Gives engine tests a product and a settings object whose use by the engine can be watched.
 * createProductSettings builds the SettingsObject, points it at the context and hands ownership to
 * the caller, while the product keeps a raw pointer for the test, valid only as long as the new
 * owner keeps the object. Saving and loading pass one int through a Value message, and a save also
 * logs its time and the state of the context's lock. The remaining hooks count calls or keep the
 * latest arguments for a test to compare.
 */
#pragma once

#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"
#include "Context/Context.h"
#include "Engine/Engine.h"
#include "Engine/EngineResources.h"
#include "Object/ServerObject.h"
#include "Product/ProductBase.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Thread/Clock.h"
#include "Thread/Thread.h"

#include "Parameter/Value.pb.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EngineTest
{

using TestSupport::waitFor;

/** A product settings object: one stored int, with counts of its writes and
    of default recalls. */
class SettingsObject : public Calypter::ServerObject
{
public:
    explicit SettingsObject(const std::string& name = "Morph") : ServerObject(name) {}

    std::string getStorageTypeName() const override { return "Value"; }
    bool isStorable() const override { return true; }
    void writeToStream(Calypter::CodedStreamOutput& output) const override
    {
        ZarvProtocolMessage::Value message;
        message.set_int_value(stored.load());
        output.writeMessage(message);
        // The lock is sampled during the write, so the entry shows whether a reader held it at
        // that moment. Logging works from this const method because WriteLog's push_back is const
        // and its members are mutable.
        writes.push_back(Calypter::getMillisecondTime(), sharedLockHeld());
    }
    bool readFromStream(Calypter::CodedStreamInput& input) override
    {
        ZarvProtocolMessage::Value message;
        if (!input.readMessage(message))
            return false;
        // Reached only after a complete read; a failed one returns false and leaves the stored
        // value as it was.
        stored.store(message.int_value());
        return true;
    }
    bool recallDefaultSettings() override
    {
        // The value is set before the count goes up, so a test waiting on defaultRecalls finds the
        // default already stored.
        stored.store(defaultValue);
        ++defaultRecalls;
        return true;
    }

    /** Whether some thread holds the shared side of the context's lock. */
    bool sharedLockHeld() const
    {
        return context != nullptr && context->getLock().getReaderCount() > 0;
    }

    // Entry i of both vectors describes the same write, which is why one lock covers the two
    // appends. The readers use at(), so an index past the end throws.
    struct WriteLog
    {
        void push_back(int64_t timeMs, bool shared) const
        {
            std::lock_guard<std::mutex> guard(lock);
            times.push_back(timeMs);
            underSharedLock.push_back(shared);
        }
        size_t size() const
        {
            std::lock_guard<std::mutex> guard(lock);
            return times.size();
        }
        int64_t timeOf(size_t index) const
        {
            std::lock_guard<std::mutex> guard(lock);
            return times.at(index);
        }
        bool sharedAt(size_t index) const
        {
            std::lock_guard<std::mutex> guard(lock);
            return underSharedLock.at(index);
        }
        mutable std::mutex lock;
        mutable std::vector<int64_t> times;
        mutable std::vector<bool> underSharedLock;
    };

    // Differs from the initial 0 of stored, so a recall can be told from an object that was never
    // touched.
    static constexpr int32_t defaultValue = 42;
    std::atomic<int32_t> stored{0};
    std::atomic<int> defaultRecalls{0};
    WriteLog writes;
    // Not owned. It stays null for an object a test makes itself, and sharedLockHeld then returns
    // false.
    Calypter::Context* context = nullptr;
};

/** A product whose hooks a test can watch: it makes a SettingsObject (unless
    told not to) and counts the engine's calls. */
class EngineTestProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<Calypter::ServerObject> createProductSettings(Calypter::Context& context) override
    {
        if (!makesSettings)
            return nullptr;
        auto made = std::make_unique<SettingsObject>();
        made->context = &context;
        // Taken before ownership moves out with the return. When makesSettings is false this
        // pointer keeps its former value.
        settings = made.get();
        return made;
    }
    void engineInitialised(Calypter::Context&) override { ++initialised; }
    void setUpAudioBuses(Calypter::AudioBusRegistry& registry) override
    {
        busRegistry = &registry;
        // Records the order of the two hooks: true while engineInitialised has not been counted
        // yet.
        busesSetUpBeforeEngineInitialised = initialised.load() == 0;
    }
    bool usesSettingsFiles() const override { return settingsFiles; }
    void processBlock(Calypter::Context&, Calypter::ProductEngineData*) override { ++blocks; }
    void factoryRecallStarted(int32_t a, int32_t b, int32_t c) override
    {
        recallValues = {a, b, c};
        ++recallsStarted;
    }
    void factoryRecallFinished() override { ++recallsFinished; }
    void preloadSampleBanks(Calypter::Context&, Calypter::ProgressItem&, const std::atomic<bool>&) override
    {
        ++bankPreloads;
    }
    void preloadProductData(Calypter::Context& context, Calypter::ProgressItem&) override
    {
        ++productPreloads;
        // Sampled inside the hook, because the preloading state may have changed by the time a
        // test looks.
        preloadingSeen = context.get<Calypter::EngineResources>().engine != nullptr
                         && context.get<Calypter::EngineResources>().engine->isPreloading();
    }

    bool makesSettings = true;
    bool settingsFiles = true;
    SettingsObject* settings = nullptr;
    std::atomic<int> initialised{0};
    std::atomic<int> blocks{0};
    std::vector<int32_t> recallValues;
    int recallsStarted = 0;
    int recallsFinished = 0;
    int bankPreloads = 0;
    int productPreloads = 0;
    bool preloadingSeen = false;
    Calypter::AudioBusRegistry* busRegistry = nullptr;
    bool busesSetUpBeforeEngineInitialised = false;
};

} // namespace EngineTest
