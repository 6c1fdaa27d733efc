/*
 * Finds devices on the network, connects the client to one of them and keeps the context, main
 * component and menus in step with the connection. Discovery reports or a menu choice lead to
 * connectToDevice, which runs the blocking connect on its own thread. That thread and the client's
 * callbacks change no interface state themselves: they post coded messages, and handleMessage acts
 * on them on the message thread. The connecting flag admits one attempt at a time, and the thread
 * must have ended before the context and its client are deleted.
 */
#include "ClientApplicationBase.h"

#include "ApplicationContext.h"
#include "ClientMainWindowComponentBase.h"
#include "MessageThreadReportTimer.h"
#include "NewVersionDialog.h"

#include "CommonProductClient.h"
#include "RemoteObject.h"

#include "Utility/VersionCompare.h"

#include <algorithm>

namespace Calypter::Common
{
namespace
{

void showWarningBox(const juce::String& title, const juce::String& text)
{
    // Returns at once, so the caller goes on while the box is still open.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text,
                                           ClientApplicationBase::connectionBoxButtonText, nullptr,
                                           ApplicationBase::focusMainWindowWhenClosed());
}

juce::StringArray splitAtDots(const juce::String& text)
{
    // The text after the last dot is always added, so the result has one part more than there are
    // dots: "1.10.2" gives 3 parts, and an empty text gives one empty part.
    juce::StringArray parts;
    int start = 0;
    for (int dot = text.indexOfChar('.'); dot >= 0; dot = text.indexOfChar(start, '.'))
    {
        parts.add(text.substring(start, dot));
        start = dot + 1;
    }
    parts.add(text.substring(start));
    return parts;
}

} // namespace

ClientApplicationBase::ClientApplicationBase(std::unique_ptr<ApplicationContext> context)
    : ApplicationBase(std::move(context))
{
    // Creates the weak-reference anchor of postMessage here, on the message
    // thread, so the client's threads only copy it.
    [[maybe_unused]] const juce::WeakReference<juce::MessageListener> anchor(this);
}

ClientApplicationBase::~ClientApplicationBase()
{
    cancelConnect();
    // Destroying a std::thread that is still joinable would terminate the program.
    if (connectThread.joinable())
        connectThread.join();
}

ClientApplicationBase* ClientApplicationBase::getRunningClientApplication()
{
    return dynamic_cast<ClientApplicationBase*>(getRunningApplication());
}

void ClientApplicationBase::initialise(const juce::String& commandLine)
{
    ApplicationBase::initialise(commandLine);
    startDiscovery();
}

void ClientApplicationBase::shutdown()
{
    // Goes first so that no further device report can start a connect while the rest is taken
    // down.
    stopDiscovery();
    // The connecting thread uses the client: it ends before the context goes.
    cancelConnect();
    if (connectThread.joinable())
        connectThread.join();
    connecting = false;
    destroyMainWindow();
    // Needs the client, which is reached through the context, so it has to come before
    // deleteContext.
    leaveClientListeners();
    stopMenuModelListening();
    stopVersionCheck(versionCheckStopTimeoutMs);
    deleteContext();
    releaseProcessSingletons();
}

//==============================================================================
void ClientApplicationBase::onDeviceConnected()
{
    waitingForSynth = false;
    if (auto* component = getMainComponent())
        component->deviceConnected();
    refreshCommandStates();
}

void ClientApplicationBase::onDeviceDisconnected()
{
    waitingForSynth = false;
    if (auto* component = getMainComponent())
        component->deviceDisconnected();
    // No undo step made with one device remains when another is connected.
    if (hasContext() && getContext().getUndoManager() != nullptr)
        getContext().getUndoManager()->clearUndoHistory();
}

bool ClientApplicationBase::shouldAutoConnectToSingleDevice()
{
    return true;
}

bool ClientApplicationBase::shouldWaitForSynthRunning()
{
    return false;
}

void ClientApplicationBase::buildDeviceMenu(juce::PopupMenu& menu)
{
    const bool enabled = ! getContext().isBusy() && ! pendingConnect && ! connecting;
    if (deviceList.empty())
    {
        menu.addItem(noDevicesItemId, "No connected devices", enabled, false);
        return;
    }
    // Item ids follow the order of deviceList, and menuItemSelected turns an id back into an index
    // by subtracting the first id. The list holds no device without a host name, so nothing is
    // ticked while the connected host is empty.
    int itemId = firstDeviceItemId;
    for (const auto& device : deviceList)
        menu.addItem(itemId++, device.serviceName, enabled, device.hostName == getContext().getConnectedHost());
}

//==============================================================================
int ClientApplicationBase::connectWithRetries(Client& client, const std::string& host, int& attemptsOut,
                                              const std::atomic<bool>* cancelled)
{
    // Calls connect up to maxConnectAttempts times and reports the last result. Success ends the
    // loop, and so do a refused registration, a wrong API and a wrong product; other results are
    // tried again. The cancel flag is looked at between attempts only, so the first attempt is
    // made in any case and one under way runs to its end.
    int result = Client::hostNotResolved;
    for (attemptsOut = 1; attemptsOut <= maxConnectAttempts; ++attemptsOut)
    {
        if (attemptsOut > 1 && cancelled != nullptr && cancelled->load())
        {
            // The attempt just counted was not made: a cancel seen before attempt 3 reports 2.
            --attemptsOut;
            break;
        }
        result = client.connect(clientName, clientVersion, host, devicePort, "");
        if (result == Client::connected || result == Client::registrationFailed || result == Client::wrongApi
            || result == Client::wrongProduct)
            break;
    }
    // When the loop runs out, the counter stands one above the limit.
    attemptsOut = std::min(attemptsOut, maxConnectAttempts);
    return result;
}

bool ClientApplicationBase::meetsMinimumVersion(const juce::String& reportedVersion,
                                                const juce::String& minimumVersion)
{
    if (splitAtDots(reportedVersion).size() != 3)
        return false;
    return compareVersions(reportedVersion.toStdString(), minimumVersion.toStdString()) >= 0;
}

juce::String ClientApplicationBase::makeConnectFailureText(const juce::String& host, int result,
                                                           const juce::String& rejectionReason)
{
    // A host "unit" with result 3 gives "unit responded with:", then 'Error 3' on the next line.
    // The client's own reason takes the place of the number only for a refused registration.
    juce::String text = host + " responded with:\n'";
    if (result == Client::registrationFailed && rejectionReason.isNotEmpty())
        text << rejectionReason;
    else
        text << "Error " << result;
    return text + "'";
}

bool ClientApplicationBase::connectToDevice(const juce::String& host, const juce::String& name)
{
    // Starts a connect and returns before its outcome is known; true means only that the thread
    // was started. The flags and the connecting host and name are set before the thread exists,
    // and the host and name reach the context only in connectSucceeded. The lambda takes its own
    // copies of the strings and the product list, so the thread shares none of them with the
    // message thread.
    auto& context = getContext();
    if (context.getClient() == nullptr || connecting)
        return false;
    if (connectThread.joinable())
        connectThread.join(); // ended: its outcome has been handled

    connecting = true;
    connectingHost = host;
    connectingName = name;
    connectCancelled = false;
    context.setBusy(true);
    refreshCommandStates();

    // The thread posts exactly one outcome as its last act.
    connectThread = std::thread([this, host, name, products = context.getSupportedProducts()] {
        juce::Thread::setCurrentThreadName("Connect");
        postMessage(runConnect(host, name, products));
    });
    return true;
}

void ClientApplicationBase::cancelConnect()
{
    // Only raises a flag. The connecting thread sees it between attempts and once more before it
    // reports success, so a join after this call may still wait for the attempt in progress.
    connectCancelled = true;
}

ClientApplicationBase::InternalMessage*
ClientApplicationBase::runConnect(const juce::String& host, const juce::String& name,
                                  const juce::Array<ApplicationContext::SupportedProduct>& products)
{
    // Runs on the connecting thread and returns the message that reports the outcome. After a
    // successful connect it checks the product, the version and the root object in that order.
    // When one of these checks fails the connection is left open here, and handleMessage closes it
    // after showing the warning.
    Client& client = *getContext().getClient();
    client.requestTimeoutMs.store(connectRequestTimeoutMs);
    client.dataTimeoutMs.store(connectDataTimeoutMs);

    int attempts = 0;
    const int result = connectWithRetries(client, host.toStdString(), attempts, &connectCancelled);
    if (result != Client::connected)
    {
        if (connectCancelled)
            return new InternalMessage(connectCancelledMessage, {});
        const auto reason = juce::String(client.rejectionReason);
        return new InternalMessage(connectFailedMessage, makeConnectFailureText(host, result, reason));
    }

    // Added only after the connect succeeded, so this object hears nothing of the failed attempts
    // before it.
    client.addConnectionListener(this);

    if (! products.isEmpty())
    {
        const ApplicationContext::SupportedProduct* match = nullptr;
        for (const auto& product : products)
        {
            // The first matching prefix decides. If one product's prefix begins with another's,
            // the longer one must come earlier in the list, or its devices are checked against the
            // wrong product.
            if (name.startsWith(product.serviceNamePrefix))
            {
                match = &product;
                break;
            }
        }
        // A name without a match and a product without a code are both refused. An empty product
        // list skips all of these checks.
        if (match == nullptr || match->productCode.isEmpty()
            || match->productCode != juce::String(client.getProductNameCode()))
            return new InternalMessage(wrongProductMessage, {});
        if (match->minimumVersion.isNotEmpty()
            && ! meetsMinimumVersion(juce::String(client.getProductVersion()), match->minimumVersion))
            return new InternalMessage(versionTooOldMessage, match->serviceNamePrefix + " " + match->minimumVersion);
    }

    {
        // Held to the end of the step: the instrument's tree must be reachable.
        const RemoteObjectReference root = client.getRemoteObject("|");
        if (! root)
            return new InternalMessage(noRootObjectMessage, {});

        client.setDateTime();
        if (auto* productClient = dynamic_cast<CommonProduct::CommonProductClient*>(&client))
        {
            productClient->preventActivity(false, true);
            productClient->showPopupMessage("", -1);
        }
    }

    if (connectCancelled)
    {
        // Its close reaches the message thread as codes 0 and 1.
        client.disconnect();
        return new InternalMessage(connectCancelledMessage, {});
    }
    return new InternalMessage(connectSucceededMessage, {});
}

void ClientApplicationBase::endConnect()
{
    // The thread posts its message as its last act, so this join is short.
    if (connectThread.joinable())
        connectThread.join();
    if (! connecting)
        return;
    connecting = false;
    getContext().setBusy(false);
    refreshCommandStates();
}

void ClientApplicationBase::connectSucceeded()
{
    auto& context = getContext();
    Client* client = context.getClient();
    if (client == nullptr || ! client->isConnected())
    {
        // Lost again before the outcome arrived.
        connectionClosed();
        return;
    }
    // The flag can be raised while the success message waits in the queue, so it is tested again
    // before the context is marked as connected.
    if (connectCancelled)
    {
        // Cancelled after the thread's last check: its close reaches the
        // message thread as codes 0 and 1.
        client->disconnect();
        return;
    }

    context.setConnected(true);
    context.setConnectedHost(connectingHost);
    context.setConnectedName(connectingName);

    // A synthRunningMessage handled before this point finds waitingForSynth false and is dropped,
    // so the client's current state has to be read here. If it is not running yet, the next such
    // message completes the connection.
    if (shouldWaitForSynthRunning() && ! (client->isConnected() && client->synthRunning.load()))
    {
        waitingForSynth = true;
        return;
    }
    waitingForSynth = false;
    onDeviceConnected();
}

void ClientApplicationBase::switchToDevice(const juce::String& host, const juce::String& name)
{
    // Drops the current connection and leaves the new one to handleMessage, which starts it when
    // the closed message arrives. The client's callbacks only post, so their messages are handled
    // after this method has returned and find pendingConnect and the new host already set.
    auto& context = getContext();
    context.setBusy(true);
    onDeviceDisconnected();
    if (auto* client = context.getClient())
        client->disconnect();
    pendingConnect = true;
    pendingHost = host;
    pendingName = name;
}

//==============================================================================
void ClientApplicationBase::devicesChanged(const std::vector<Bonjour::Service*>& services, int unresolvedCount)
{
    // Counts all reported services, also those left out of deviceList below for lack of a name or
    // host.
    numReportedDevices = static_cast<int>(services.size());
    deviceList.clear();
    for (const auto* service : services)
    {
        Device device { juce::String(service->getName()), juce::String(service->getHost()) };
        if (device.serviceName.isEmpty() || device.hostName.isEmpty())
            continue;
        // Ascending by service name, case-sensitive; an equal name goes after.
        const auto place = std::upper_bound(deviceList.begin(), deviceList.end(), device,
            [](const Device& a, const Device& b) { return a.serviceName.compare(b.serviceName) < 0; });
        deviceList.insert(place, std::move(device));
    }

    auto* component = getMainComponent();
    // While the main component waits for a restart, only the host connected before is accepted,
    // however many devices there are. Otherwise a connect starts by itself only when exactly one
    // service is reported. Both cases wait until no service is unresolved: one resolved and one
    // unresolved service start nothing.
    const bool reconnectMode = component != nullptr && component->isWaitingForDeviceRestart();
    const bool singleDeviceMode = ! reconnectMode && shouldAutoConnectToSingleDevice();
    auto& context = getContext();
    if ((reconnectMode || singleDeviceMode) && ! context.isConnected() && ! connecting && unresolvedCount == 0
        && (reconnectMode || services.size() == 1))
    {
        for (const auto* service : services)
        {
            const juce::String host(service->getHost());
            if (reconnectMode && host != context.getConnectedHost())
                continue;
            // One connection is enough: a second service of the same host
            // would connect again over the live one.
            connectToDevice(host, juce::String(service->getName()));
            break;
        }
    }

    if (component != nullptr)
        component->deviceListChanged();
    refreshCommandStates();
}

//==============================================================================
void ClientApplicationBase::clientConnected(Client*)
{
}

void ClientApplicationBase::clientDisconnecting(Client*)
{
    // May run on a thread of the client, so it only posts; postMessage takes over the new message.
    postMessage(new InternalMessage(connectionClosingMessage, {}));
}

void ClientApplicationBase::clientDisconnected(Client*)
{
    postMessage(new InternalMessage(connectionClosedMessage, {}));
}

void ClientApplicationBase::synthRunningChanged(Client* client)
{
    if (client != nullptr && client->isConnected() && client->synthRunning.load())
        postMessage(new InternalMessage(synthRunningMessage, {}));
}

void ClientApplicationBase::handleMessage(const juce::Message& message)
{
    const auto* internal = dynamic_cast<const InternalMessage*>(&message);
    // A message still queued when the context is deleted is dropped here.
    if (internal == nullptr || ! hasContext())
        return;

    auto& context = getContext();
    // Each outcome of the connecting thread ends the busy state before it is handled. The range
    // test needs all outcome codes to lie between these two, so a new one has to be placed there
    // as well.
    if (internal->code >= connectFailedMessage && internal->code <= connectCancelledMessage)
        endConnect();
    switch (internal->code)
    {
        case connectionClosingMessage:
            connectionClosed();
            break;

        case connectionClosedMessage:
            if (pendingConnect)
            {
                // Cleared first so that a later close does not start this connect again. If
                // connectToDevice refuses, the busy flag is already down and the commands become
                // available.
                pendingConnect = false;
                context.setBusy(false);
                // The busy flag stays set while the connect runs.
                connectToDevice(pendingHost, pendingName);
                refreshCommandStates();
            }
            break;

        case connectSucceededMessage:
            connectSucceeded();
            break;

        case synthRunningMessage:
            // onDeviceConnected clears the flag, so a repeated message does not announce the
            // device twice.
            if (waitingForSynth)
                onDeviceConnected();
            break;

        case connectFailedMessage:
            showWarningBox("Connection Error", "Unable to connect to the device\n\n" + internal->text);
            connectionClosed();
            break;

        case noRootObjectMessage:
        case wrongProductMessage:
        case versionTooOldMessage:
            if (internal->code == versionTooOldMessage)
                showWarningBox("Communication Error", "Please update device to minimum version: " + internal->text);
            else
                showWarningBox("Communication Error", "Unable to communicate with device");
            // The listener was added before these checks, so the close comes back as messages and
            // resets the context through connectionClosed.
            if (auto* client = context.getClient())
                client->disconnect();
            break;

        default:
            break;
    }
}

void ClientApplicationBase::connectionClosed()
{
    auto& context = getContext();
    context.setConnected(false);
    auto* component = getMainComponent();
    // The host is kept during a restart because devicesChanged compares it with the reported hosts
    // to find the same device again.
    if (component == nullptr || ! component->isWaitingForDeviceRestart())
        context.setConnectedHost({});
    onDeviceDisconnected();
    refreshCommandStates();
}

void ClientApplicationBase::refreshCommandStates()
{
    if (hasContext())
        if (auto* commandManager = getContext().getCommandManager())
            commandManager->commandStatusChanged();
}

//==============================================================================
void ClientApplicationBase::newVersionAvailable(const juce::String& version, const juce::String& downloadUrl)
{
    // Without a main component the notice is dropped.
    if (auto* component = getMainComponent())
        component->getNewVersionDialog().setVersionText(*component, version, downloadUrl);
}

juce::PopupMenu ClientApplicationBase::getMenuForName(const juce::String& name)
{
    if (name == "Device")
    {
        juce::PopupMenu menu;
        buildDeviceMenu(menu);
        return menu;
    }
    return ApplicationBase::getMenuForName(name);
}

void ClientApplicationBase::menuItemSelected(int itemId)
{
    if (itemId < firstDeviceItemId || itemId > lastDeviceItemId)
        return;
    const auto index = static_cast<std::size_t>(itemId - firstDeviceItemId);
    // The device list may have become shorter while the menu was open.
    if (index >= deviceList.size())
        return;

    const Device device = deviceList[index];
    auto& context = getContext();
    // Also true while a restart is awaited, since the host is kept then; choosing that device does
    // nothing.
    if (device.hostName == context.getConnectedHost())
        return;
    if (context.getClient() != nullptr && context.isConnected())
        switchToDevice(device.hostName, device.serviceName);
    else
        connectToDevice(device.hostName, device.serviceName);
}

//==============================================================================
void ClientApplicationBase::startDiscovery()
{
    // Discovery gets the same prefixes that runConnect later uses to match a service name to its
    // product.
    std::vector<std::string> prefixes;
    for (const auto& product : getContext().getSupportedProducts())
        prefixes.push_back(product.serviceNamePrefix.toStdString());
    discovery = std::make_unique<NetworkDiscovery>(prefixes, MessageThreadReportTimer::factory());
    discovery->setDelegate(this);
}

void ClientApplicationBase::stopDiscovery()
{
    discovery.reset();
}

void ClientApplicationBase::leaveClientListeners()
{
    if (hasContext())
        if (auto* client = getContext().getClient())
            client->removeConnectionListener(this);
}

} // namespace Calypter::Common
