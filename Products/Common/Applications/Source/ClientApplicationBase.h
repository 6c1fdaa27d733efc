#pragma once

#include "ApplicationBase.h"
#include "ApplicationContext.h"

#include "Client.h"
#include "Discovery/NetworkDiscovery.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Calypter::Common
{

class ClientMainWindowComponentBase;

/** The application base of tools that work with one instrument at a time.

    Keeps the instruments that network discovery reports as a device list
    sorted by service name, offers them in a Device menu, connects to one
    instrument with retries and checks, turns the client's connection events
    (which arrive on whichever thread changes the connection) into internal
    messages handled on the message thread, reconnects by itself to an
    instrument that restarts during an installation, and reports connection
    problems in message boxes.

    Everything but the connection listener callbacks and the connection
    attempts runs on the message thread: the callbacks only post internal
    messages, and the attempts run on a connecting thread of their own, which
    posts its outcome. */
class ClientApplicationBase : public ApplicationBase,
                              public NetworkDiscovery::Delegate,
                              public Client::ConnectionListener,
                              public juce::MessageListener
{
public:
    /** How connection events reach the message thread. */
    class InternalMessage : public juce::Message
    {
    public:
        InternalMessage(int messageCode, const juce::String& messageText) : code(messageCode), text(messageText) {}

        const int code;
        const juce::String text;
    };

    enum InternalMessageCode
    {
        connectionClosingMessage = 0, ///< the client begins to close its connection
        connectionClosedMessage = 1,  ///< the connection is closed
        synthRunningMessage = 2,      ///< the synthesizer reports it is running
        connectFailedMessage = 3,     ///< text: the failure text
        noRootObjectMessage = 4,
        wrongProductMessage = 5,
        versionTooOldMessage = 6,    ///< text: service-name prefix, blank, minimum version
        connectSucceededMessage = 7, ///< the connecting thread connected and passed the checks
        connectCancelledMessage = 8  ///< the connecting thread stopped at cancelConnect()
    };

    /** One listed instrument. */
    struct Device
    {
        juce::String serviceName;
        juce::String hostName;
    };

    static constexpr const char* clientName = "Zarv System Updater";
    static constexpr const char* clientVersion = "1.0.3";
    static constexpr int devicePort = 50000;
    /** The one button of the boxes that report a connection problem. */
    static constexpr const char* connectionBoxButtonText = "Ok";
    static constexpr int connectRequestTimeoutMs = 1000;
    static constexpr int connectDataTimeoutMs = 4000;
    static constexpr int maxConnectAttempts = 5;
    static constexpr int noDevicesItemId = 299;
    static constexpr int firstDeviceItemId = 300;
    static constexpr int lastDeviceItemId = 554;

    /** Takes ownership of the context. */
    explicit ClientApplicationBase(std::unique_ptr<ApplicationContext> context);
    ~ClientApplicationBase() override;

    /** The running application when it is one of these, or nullptr. */
    static ClientApplicationBase* getRunningClientApplication();

    /** The base's initialisation, then discovery. */
    void initialise(const juce::String& commandLine) override;

    /** Shutdown, in this order: discovery; the main window (which stores its
        state) and the About box; the client's listeners; the menu model stops
        watching the command manager; the self-update check (at most 3000 ms);
        the context (whose client disconnects); the shut-down singletons, newest
        first; protobuf. */
    void shutdown() override;

    //==========================================================================
    // Hooks of the concrete application.

    /** The main window's content, or nullptr without one. */
    virtual ClientMainWindowComponentBase* getMainComponent() = 0;
    /** Clears the waiting-for-synthesizer flag, tells the main component,
        refreshes the command states. */
    virtual void onDeviceConnected();
    /** Clears the waiting-for-synthesizer flag, tells the main component (when
        there is one), clears the undo history. */
    virtual void onDeviceDisconnected();
    /** Whether to connect by itself to the only listed instrument. */
    virtual bool shouldAutoConnectToSingleDevice();
    /** Whether a connection waits for the synthesizer-running notification. */
    virtual bool shouldWaitForSynthRunning();
    /** Fills the Device menu: "No connected devices" (299) when the list is
        empty, else one item per device (300 on), ticked when connected;
        disabled while busy or while a switch waits. */
    virtual void buildDeviceMenu(juce::PopupMenu& menu);

    //==========================================================================
    /** Starts connecting the context's client to the instrument at host (a
        name or an address) whose service name is name: up to five attempts,
        then the product and version checks, the root object and the date and
        time, all on a thread of its own while the message thread goes on.
        The outcome arrives as an internal message: success sets the connected
        state and calls onDeviceConnected; a failure posts codes 3 to 6. The
        busy flag is set meanwhile. False when there is no client or another
        connection is being made. */
    bool connectToDevice(const juce::String& host, const juce::String& name);

    /** True from connectToDevice until its outcome has been handled. */
    bool isConnecting() const { return connecting; }

    /** Asks a running connect to stop after its current step (a connection it
        made is closed again); returns at once. */
    void cancelConnect();

    /** Closes the current connection and connects to host and name once it
        has closed. */
    void switchToDevice(const juce::String& host, const juce::String& name);

    /** The connection attempts of connectToDevice: the client's connect to
        host on devicePort, at most maxConnectAttempts times in a row; results
        3, 5 and 6 end at once. Returns the last result; attemptsOut counts the
        attempts made. A set cancelled flag ends the attempts before the next one. */
    static int connectWithRetries(Client& client, const std::string& host, int& attemptsOut,
                                  const std::atomic<bool>* cancelled = nullptr);

    /** Whether an instrument's system version reaches a minimum: both split at
        "."; the reported one must have exactly three parts; compared as dotted
        numbers. */
    static bool meetsMinimumVersion(const juce::String& reportedVersion, const juce::String& minimumVersion);

    /** The failure text of connectToDevice for a result. */
    static juce::String makeConnectFailureText(const juce::String& host, int result,
                                               const juce::String& rejectionReason);

    //==========================================================================
    // NetworkDiscovery::Delegate (message thread, under discovery's lock).
    void devicesChanged(const std::vector<Bonjour::Service*>& services, int unresolvedCount) override;

    // Client::ConnectionListener (any thread: they only post messages).
    void clientConnected(Client*) override;
    void clientDisconnecting(Client*) override;
    void clientDisconnected(Client*) override;
    void synthRunningChanged(Client*) override;

    // juce::MessageListener
    void handleMessage(const juce::Message& message) override;

    // ApplicationBase
    juce::PopupMenu getMenuForName(const juce::String& name) override;
    void menuItemSelected(int itemId) override;
    /** Shows the main component's new-version dialog over it (nothing without
        a main component). */
    void newVersionAvailable(const juce::String& version, const juce::String& downloadUrl) override;

    //==========================================================================
    /** Sorted by service name (case-sensitive); equal names in report order. */
    const std::vector<Device>& getDeviceList() const { return deviceList; }
    /** The number of services in discovery's last report (resolved and
        accepted, host name or not). */
    int getNumReportedDevices() const { return numReportedDevices; }
    NetworkDiscovery* getDiscovery() const { return discovery.get(); }
    bool isConnectPending() const { return pendingConnect; }
    bool isWaitingForSynth() const { return waitingForSynth; }

protected:
    /** Seam: creates network discovery (the application becomes its delegate). */
    virtual void startDiscovery();
    /** Seam: deletes network discovery, so no device-list report follows. */
    virtual void stopDiscovery();
    /** Seam: removes the application from the client's connection listeners. */
    virtual void leaveClientListeners();

private:
    /** The connecting thread's work; answers the internal message to post. */
    InternalMessage* runConnect(const juce::String& host, const juce::String& name,
                                const juce::Array<ApplicationContext::SupportedProduct>& products);
    /** Joins the connecting thread once its outcome has arrived. */
    void endConnect();
    void connectSucceeded();
    void connectionClosed();
    void refreshCommandStates();

    std::unique_ptr<NetworkDiscovery> discovery;
    std::vector<Device> deviceList;
    int numReportedDevices = 0;
    juce::String pendingHost;
    juce::String pendingName;
    bool pendingConnect = false;
    bool waitingForSynth = false;
    // The connecting thread, its instrument and its stop request.
    std::thread connectThread;
    juce::String connectingHost;
    juce::String connectingName;
    std::atomic<bool> connectCancelled { false };
    bool connecting = false;
};

} // namespace Calypter::Common
