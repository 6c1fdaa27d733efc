#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Calypter
{

class ChangeListener;
class Context;
class PerformanceSelect;
class ServerObject;

/** The RPC server of a context as the engine sees it: the root "|" of the
    object tree, started and stopped by the engine. The server library
    implements it (VKMServer) and installs the function that creates it, so
    that the engine's code does not depend on the server library.

    start, stop and destruction are called by the owner's thread, never by an
    RPC worker thread.
*/
class EngineServer
{
public:
    /** Makes the server of a context (whose construction is under way). */
    using Creator = std::function<std::unique_ptr<EngineServer>(Context&)>;

    virtual ~EngineServer() = default;

    /** The root object "|" of the context's tree. */
    virtual ServerObject& getRootObject() = 0;

    /** Binds port and port + 1 and serves; announces itself under name when
        asked. False when it cannot bind or already runs. */
    virtual bool start(int port, const std::string& name, bool announce) = 0;
    /** Tells the clients it quits and releases the ports; nothing unless running. */
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    /** The RPC port while running, 0 otherwise. */
    virtual int getPort() const = 0;
    /** Announces again under name when the server announces under another
        one; nothing when it does not announce. */
    virtual void setServerName(const std::string& name) = 0;
    /** The engine's sound-data preload has finished. */
    virtual void notifyPreloadCompleted() = 0;
    /** Tells the clients which mixer selectors close a routing loop (an
        empty list: none any more); nothing here. Any thread. */
    virtual void publishMixerFeedback(const std::vector<int64_t>&) {}
    /** Tells the clients that the synthesizer runs; nothing here. Any thread. */
    virtual void publishSynthRunning() {}
    /** The listener that publishes undo status changes, which performances
        add to their undo managers; none here. */
    virtual ChangeListener* getUndoNotificationPublisher() const { return nullptr; }
    /** The server's "Current Performance" object; none here. */
    virtual PerformanceSelect* getPerformanceSelect() const { return nullptr; }

    /** Installs the process-wide creation function (the server library does
        so when it is linked); an empty function removes it. Any thread. */
    static void installCreator(Creator creator);
    /** The installed creation function; empty when none is installed. */
    static Creator getCreator();
};

} // namespace Calypter
