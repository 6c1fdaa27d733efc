/*
 * Gives meter tests a context that has a server port but opens no connection, plus tools to
 * observe what the meters publish. makeServedContext hands the context a creator for
 * TreeOnlyServer, whose root object then carries the system meters, so tests can find objects
 * through the tree. ValueWatcher registers itself as a listener and keeps its results in atomics,
 * so a test can read them while another thread publishes. MeterTestProduct answers the product
 * hooks with nothing, leaving a test to override just what it needs.
 */
#pragma once

#include "../support/TestProductBase.h"
#include "../support/WaitFor.h"
#include "Engine/EngineResources.h"

#include "Context/Context.h"
#include "Context/EngineServer.h"
#include "Engine/EngineContext.h"
#include "Engine/SystemMeters.h"
#include "Object/Object.h"
#include "Object/ServerObject.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <string>

namespace MeterTest
{

using TestSupport::waitFor;

/** A server that serves nothing: the root of the context's tree (the
    context's server object, with the system meters first, as a real
    server's), "started" on any port. */
class TreeOnlyServer : public Calypter::EngineServer
{
public:
    explicit TreeOnlyServer(Calypter::Context& owner) : context(owner)
    {
        context.setServer(&root);
        // A context can be without system meters; the root then simply starts without children.
        if (Calypter::SystemMeters* meters = context.get<Calypter::EngineResources>().systemMeters)
            root.appendChild(meters);
    }
    // The root is a member, so it is still alive while this body runs and can be withdrawn from
    // the context before it is destroyed.
    ~TreeOnlyServer() override { context.clearServer(&root); }

    Calypter::ServerObject& getRootObject() override { return root; }
    bool start(int port, const std::string&, bool) override
    {
        // The port doubles as the running flag: 0 means stopped, so no separate state has to be
        // kept in step.
        runningPort = port;
        return true;
    }
    void stop() override { runningPort = 0; }
    bool isRunning() const override { return runningPort != 0; }
    int getPort() const override { return runningPort; }
    void notifyPreloadCompleted() override {}
    void setServerName(const std::string&) override {}

    Calypter::Context& context;
    Calypter::ServerObject root{""};
    int runningPort = 0;
};

// The returned function captures nothing and can be kept for any length of time. Each call makes a
// new server that belongs to the caller.
inline Calypter::EngineServer::Creator treeOnlyServers()
{
    return [](Calypter::Context& context) -> std::unique_ptr<Calypter::EngineServer> {
        return std::make_unique<TreeOnlyServer>(context);
    };
}

/** A context with a server port (and so system meters) whose server serves nothing. */
inline std::unique_ptr<Calypter::Context> makeServedContext(uint32_t sampleMemoryMiB = 0, bool multiThreaded = false)
{
    Calypter::EngineContext::Options options;
    options.sampleMemoryMiB = sampleMemoryMiB;
    options.serverPort = 4242;
    options.clockMHz = 1000.0;
    options.numCores = 4;
    options.multiThreadedAudio = multiThreaded;
    options.serverCreator = treeOnlyServers();
    return std::make_unique<Calypter::EngineContext>(options);
}

/** Keeps the largest and the last value an object published. */
class ValueWatcher : public Calypter::Object::Listener
{
public:
    // Only a reference is kept, so the watched object must outlive the watcher, whose destructor
    // still calls it to unregister.
    explicit ValueWatcher(Calypter::Object& watched) : object(watched) { object.addListener(this); }
    ~ValueWatcher() override { object.removeListener(this); }

    void objectValueChanged(Calypter::Object* changed, int) override
    {
        const int32_t value = changed->getValue().toInt();
        last.store(value);
        int32_t seen = largest.load();
        // Raises the maximum without a lock. When another thread gets in first, the failed
        // exchange reloads seen, and the loop ends once the stored maximum is at least value, so a
        // smaller value cannot replace a larger one.
        while (value > seen && !largest.compare_exchange_weak(seen, value))
        {
        }
        // Counted last, so a test that sees the new count also sees the values stored for that
        // change.
        ++changes;
    }

    Calypter::Object& object;
    // The lowest integer, so that even a first negative level, such as -9600, counts as the
    // largest so far.
    std::atomic<int32_t> largest{INT_MIN};
    std::atomic<int32_t> last{INT_MIN};
    std::atomic<int> changes{0};
};

/** A product without settings or MIDI-CI. */
class MeterTestProduct : public TestSupport::TestProductBase
{
public:
    void initialiseGlobals() override {}
    std::unique_ptr<Calypter::ServerObject> createProductSettings(Calypter::Context&) override { return nullptr; }
    void engineInitialised(Calypter::Context&) override {}
    bool usesSettingsFiles() const override { return false; }
};

} // namespace MeterTest
