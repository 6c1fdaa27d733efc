#pragma once

#include "ApplicationBase.h"

namespace Calypter::Common
{

/** The application base of tools that work with one instrument at a time.

    Network discovery, the device list and the connection handling are not
    built yet; start-up and shutdown already run in their final order, with
    seams where discovery and the client's listeners come in. */
class ClientApplicationBase : public ApplicationBase
{
public:
    using ApplicationBase::ApplicationBase;

    /** The base's initialisation, then discovery. */
    void initialise(const juce::String& commandLine) override;

    /** Shutdown, in this order: discovery; the main window (which stores its
        state) and the About box; the client's listeners; the menu model stops
        watching the command manager; the self-update check (at most 3000 ms);
        the context (whose client disconnects); the shut-down singletons, newest
        first; protobuf. */
    void shutdown() override;

    /** Whether to connect by itself to the only listed instrument. */
    virtual bool shouldAutoConnectToSingleDevice();
    /** Whether a connection waits for the synthesizer-running notification. */
    virtual bool shouldWaitForSynthRunning();

protected:
    /** Seam: creates network discovery (the application becomes its delegate). */
    virtual void startDiscovery();
    /** Seam: deletes network discovery, so no device-list report follows. */
    virtual void stopDiscovery();
    /** Seam: removes the application from the client's connection listeners. */
    virtual void leaveClientListeners();
};

} // namespace Calypter::Common
