/*
 * Leads the user through an update: choose an instrument, choose a version, install, return to the
 * device list. deviceSelected starts the connection and shows the versions, deviceConnected fills
 * the header, and imageReady passes the image to installImage, which brings up the install panel.
 * The panel's finished callback posts an asynchronous update, and backToDevices then waits until
 * the worker's pass has ended. Panel visibility doubles as state: the connection callbacks read it
 * to decide what an event means, so lost connections are reported before any panel is hidden.
 */
#include "SystemUpdaterMainComponent.h"

#include "ApplicationBase.h"
#include "ApplicationContext.h"
#include "ClientApplicationBase.h"
#include "CommonLookAndFeel.h"
#include "NewVersionDialog.h"
#include "ProductVersionInfo.h"
#include "WebAddresses.h"

namespace Calypter::Common
{
namespace
{

constexpr int workerPollMs = 20;

const std::vector<ClientApplicationBase::Device>& applicationDeviceList()
{
    // The function returns a reference, so the case without a running application needs an empty
    // list that outlives the call.
    static const std::vector<ClientApplicationBase::Device> none;
    auto* application = ClientApplicationBase::getRunningClientApplication();
    return application != nullptr ? application->getDeviceList() : none;
}

} // namespace

//==============================================================================
int SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::getNumRows()
{
    auto* application = ClientApplicationBase::getRunningClientApplication();
    // The reported count can differ from the length of the device list. With 2 reported and 1
    // listed, row 0 shows a name and row 1 the waiting text; with 0 reported, the minimum of 1
    // leaves a row for that text.
    return std::max(application != nullptr ? application->getNumReportedDevices() : 0, 1);
}

juce::String SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::getRowText(int row)
{
    const auto& devices = applicationDeviceList();
    if (row >= 0 && static_cast<std::size_t>(row) < devices.size())
        return devices[static_cast<std::size_t>(row)].serviceName;
    return TRANS("Waiting for device...");
}

void SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::paintListBoxItem(
    int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto& devices = applicationDeviceList();
    // Only a row with a listed device gets a background, so the waiting text never looks
    // selectable.
    if (row >= 0 && static_cast<std::size_t>(row) < devices.size())
    {
        auto* lookAndFeel = dynamic_cast<CommonLookAndFeel*>(&deviceList.getLookAndFeel());
        if (lookAndFeel != nullptr)
            lookAndFeel->drawListRowBackground(g, row, width, height, selected);
    }
    g.setFont(CommonLookAndFeel::getApplicationFont(19.0f));
    g.setColour(juce::Colour(0xffb3b3b3));
    g.drawText(getRowText(row), 10, 0, width, height, juce::Justification::centredLeft, true);
}

void SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::selectedRowsChanged(int row)
{
    const auto& devices = applicationDeviceList();
    // Covers a cleared selection, which arrives as -1, and a placeholder row. The chosen names
    // keep their previous values here; disabling the button is what stops them from being used.
    if (row < 0 || static_cast<std::size_t>(row) >= devices.size())
    {
        deviceList.selectButton.setEnabled(false);
        return;
    }
    deviceList.selectButton.setEnabled(true);
    deviceList.chosenServiceName = devices[static_cast<std::size_t>(row)].serviceName;
    deviceList.chosenHostName = devices[static_cast<std::size_t>(row)].hostName;
}

void SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::listBoxItemDoubleClicked(
    int, const juce::MouseEvent&)
{
    // The click is posted; a disabled button ignores it.
    if (! applicationDeviceList().empty())
        deviceList.selectButton.triggerClick();
}

SystemUpdaterMainComponent::SelectDeviceComponent::SelectDeviceComponent(SystemUpdaterMainComponent& owner)
    : UpdaterSelectionComponentBase(std::make_unique<DeviceModel>(*this), TRANS("Select device to update")),
      mainComponent(owner)
{
    // The names are read when the button is clicked, not captured now, so the latest selection
    // counts.
    selectButton.onClick = [this] { mainComponent.deviceSelected(chosenServiceName, chosenHostName); };
}

//==============================================================================
juce::String SystemUpdaterMainComponent::SelectUpdaterComponent::getVersionListUrl()
{
    return WebAddresses::getOrigin(WebAddresses::Site::updates) + "/ProductVersionInfo.xml";
}

// getVersionListUrl is static, so it can be called for the base's arguments before this object's
// own members exist.
SystemUpdaterMainComponent::SelectUpdaterComponent::SelectUpdaterComponent(ApplicationContext& appContext,
                                                                           SystemUpdaterMainComponent& owner)
    : VersionSelectionDownloaderComponent(appContext, owner, std::make_unique<VersionModel>(),
                                          TRANS("Waiting for version info download..."), getVersionListUrl(),
                                          "ProductVersionInfo", "SystemUpdateVersionInfo"),
      mainComponent(owner)
{
    backButton.onClick = [this] { mainComponent.backToDevices(); };
}

void SystemUpdaterMainComponent::SelectUpdaterComponent::setProduct(const juce::String& newProduct)
{
    product = newProduct;
    refresh();
}

void SystemUpdaterMainComponent::SelectUpdaterComponent::refresh()
{
    // The model receives its rows first, so that the base's refresh works on the current product's
    // versions.
    getVersionModel().setVersions(getVersionInfo().getVersions(product));
    VersionSelectionDownloaderComponent::refresh();
}

void SystemUpdaterMainComponent::SelectUpdaterComponent::imageReady()
{
    mainComponent.imageReady();
}

juce::String SystemUpdaterMainComponent::SelectUpdaterComponent::showStatus(int state)
{
    switch (state)
    {
        case ProductVersionInfo::waiting: return TRANS("Waiting for version info download...");
        case ProductVersionInfo::failed:
            return TRANS("Failed to download product info.") + "\n" + TRANS("Check your internet connection.");
        default: return TRANS("Select version to install");
    }
}

//==============================================================================
SystemUpdaterMainComponent::SystemUpdaterMainComponent(ApplicationContext& appContext)
    : ClientMainWindowComponentBase(appContext),
      header(std::make_unique<UpdaterHeaderComponent>()),
      installPanel(std::make_unique<InstallUpdateComponent>(appContext, *header)),
      deviceList(std::make_unique<SelectDeviceComponent>(*this)),
      versionList(std::make_unique<SelectUpdaterComponent>(appContext, *this))
{
    deleteConnectionComponent();
    addAndMakeVisible(*header);
    addAndMakeVisible(*deviceList);
    addChildComponent(*installPanel);
    addChildComponent(*versionList);
    // The return to the device list runs after the button handler has ended.
    installPanel->finishedCallback = [this](bool) { triggerAsyncUpdate(); };
    // Comes last because setSize calls resized(), which positions the header and all three panels
    // through their pointers.
    setSize(800, 600);
}

SystemUpdaterMainComponent::~SystemUpdaterMainComponent()
{
    // The timer and the pending update both lead to code that uses the panels, so they are stopped
    // first. The header goes last because the install panel was given a reference to it.
    stopTimer();
    cancelPendingUpdate();
    versionList.reset();
    deviceList.reset();
    installPanel.reset();
    header.reset();
}

bool SystemUpdaterMainComponent::isInstalling() const
{
    // A requested installing state counts: the instrument may restart before
    // the panel's asynchronous state change has run.
    return installPanel->getState() == UpdaterInstallComponentBase::installingState
           || installPanel->getPendingState() == UpdaterInstallComponentBase::installingState;
}

void SystemUpdaterMainComponent::resized()
{
    ClientMainWindowComponentBase::resized();
    auto area = getLocalBounds();
    // removeFromTop also shrinks the area: of 600 pixels the header takes 81, and the panels share
    // the remaining 519. They overlap, since only one is shown at a time.
    header->setBounds(area.removeFromTop(headerHeight));
    installPanel->setBounds(area);
    deviceList->setBounds(area);
    versionList->setBounds(area);
    getNewVersionDialog().setBounds(area);
}

void SystemUpdaterMainComponent::deviceConnected()
{
    ClientMainWindowComponentBase::deviceConnected();
    // The instrument is back after its restart: the install panel shows the
    // result.
    if (isInstalling())
    {
        installPanel->requestState(UpdaterInstallComponentBase::doneState);
        return;
    }
    if (versionList->isVisible())
    {
        // From here on a loss counts as a lost connection; before it, reportLostOnVersions stays
        // silent, so a failed first attempt is not reported as one.
        versionsConnected = true;
        versionList->setWaitingForDevice(false);
        header->setDevice(context.getConnectedName());
        auto* client = context.getClient();
        header->setCurrentVersion(client != nullptr ? juce::String(client->getProductVersion()) : juce::String());
    }
}

void SystemUpdaterMainComponent::deviceDisconnected()
{
    versionList->cancelDownload();
    // While installing, the instrument restarts: the panel waits for it.
    if (isInstalling())
        return;
    // Both reports check which panel is visible, so they must run before the lines below hide the
    // panels.
    reportInterruptedUpdate();
    reportLostOnVersions();
    installPanel->setVisible(false);
    installPanel->cancel();
    updateConnectionStatus();
    backToDevices();
}

bool SystemUpdaterMainComponent::isWaitingForDeviceRestart()
{
    return isInstalling();
}

void SystemUpdaterMainComponent::deviceListChanged()
{
    deviceList->refresh();
    if (! isInstalling() && applicationDeviceList().empty())
    {
        reportInterruptedUpdate();
        reportLostOnVersions();
        backToDevices();
    }
}

void SystemUpdaterMainComponent::reportInterruptedUpdate()
{
    // Shown once: the way back to the device list hides the panel.
    if (! installPanel->isVisible())
        return;
    const auto text = InstallUpdateComponent::getLostConnectionText(installPanel->getInterruptedStep(),
                                                                    installPanel->getDeviceName());
    if (text.isNotEmpty())
        showConnectionLost(text);
}

void SystemUpdaterMainComponent::reportLostOnVersions()
{
    // Shown once: the way back to the device list hides the version list.
    // While a restart is awaited, a lost connection is expected.
    if (! versionList->isVisible() || ! versionsConnected || isWaitingForDeviceRestart())
        return;
    // Cleared before the box appears, so a second notice of the same loss, from deviceDisconnected
    // or deviceListChanged, shows no second box.
    versionsConnected = false;
    showConnectionLost(TRANS("Connection to $device was lost.").replace("$device", selectedName));
}

void SystemUpdaterMainComponent::showConnectionLost(const juce::String& text)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, TRANS("Connection Lost"), text,
                                           ClientApplicationBase::connectionBoxButtonText, this,
                                           ApplicationBase::focusMainWindowWhenClosed());
    // The box is built and shown by the call, centred over this component.
    auto* box = dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
    // Only a box with its own desktop window has bounds in screen coordinates, which the placement
    // below compares with the list's screen position.
    if (box == nullptr || ! box->isOnDesktop())
        return;
    const auto& list = deviceList->getListBox();
    const int gap = 12;
    // With the list at screen y 300 and rows 30 high, top is 300 + 30 + 12 = 342: a box at y 250
    // moves down to 342, one at 400 stays put.
    const int top = list.getScreenY() + list.getRowHeight() + gap;
    auto bounds = box->getBounds();
    if (bounds.getY() >= top)
        return;
    bounds.setY(top);
    // On a low display this may push the box up again, over the first row, since staying inside
    // the usable area takes precedence.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds))
        bounds = bounds.constrainedWithin(display->userArea);
    box->setBounds(bounds);
}

void SystemUpdaterMainComponent::deviceSelected(const juce::String& serviceName, const juce::String& hostName)
{
    // The connection is made off the message thread; deviceConnected fills
    // the header, a failure comes back as deviceDisconnected.
    auto* application = ClientApplicationBase::getRunningClientApplication();
    // If no attempt starts, the device list stays as it is and the user can choose again.
    if (application == nullptr || ! application->connectToDevice(hostName, serviceName))
        return;

    selectedName = serviceName;
    versionsConnected = false;
    // Rows may be chosen meanwhile, but nothing is installed before the
    // instrument has answered.
    versionList->setWaitingForDevice(true);
    versionList->setProduct(serviceName);
    header->setDevice({});
    header->setCurrentVersion({});
    deviceList->setVisible(false);
    versionList->setVisible(true);
}

void SystemUpdaterMainComponent::reportCancelledTransfer()
{
    if (installPanel->takeCancelledTransfer())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, TRANS("System Update"),
                                               TRANS("Canceled"), {}, this,
                                               ApplicationBase::focusMainWindowWhenClosed());
}

void SystemUpdaterMainComponent::backToDevices()
{
    // Ends the polling of timerCallback, which relies on this call to stop its own timer.
    stopTimer();
    reportCancelledTransfer();
    versionsConnected = false;
    auto* application = ClientApplicationBase::getRunningClientApplication();
    // An attempt still under way is cancelled and the client left alone; only otherwise is the
    // client itself disconnected.
    if (application != nullptr && application->isConnecting())
        application->cancelConnect(); // the connecting thread closes what it made
    else if (auto* client = context.getClient())
        client->disconnect();
    header->setDevice({});
    header->setCurrentVersion({});
    header->setVersionToInstall({});
    installPanel->setVisible(false);
    versionList->setVisible(false);
    versionList->setWaitingForDevice(false);
    deviceList->setVisible(true);
    deviceList->refresh();
}

void SystemUpdaterMainComponent::imageReady()
{
    // An image that becomes ready after the user has gone back to the device list is dropped here.
    if (versionList->isVisible())
        installImage(versionList->getData());
}

bool SystemUpdaterMainComponent::installImage(std::shared_ptr<const juce::MemoryBlock> image)
{
    auto* client = context.getClient();
    // Checked before any panel changes, so a refused image leaves the display as it was.
    if (client == nullptr || ! client->isConnected() || image == nullptr)
        return false;
    // The panel shows the new image's validation from its first frame on.
    installPanel->start(std::move(image));
    deviceList->setVisible(false);
    versionList->setVisible(false);
    installPanel->setVisible(true);
    return true;
}

void SystemUpdaterMainComponent::handleAsyncUpdate()
{
    const auto* worker = installPanel->getThread();
    if (worker != nullptr && worker->isPassUnderWay())
    {
        // backToDevices disconnects, which would cut the connection while the worker may still
        // need it. Checking every 20 ms keeps the message thread free instead of blocking it until
        // the pass ends.
        startTimer(workerPollMs);
        return;
    }
    backToDevices();
}

void SystemUpdaterMainComponent::timerCallback()
{
    const auto* worker = installPanel->getThread();
    // While the pass runs nothing happens and the timer fires again; a missing worker counts as
    // finished.
    if (worker == nullptr || ! worker->isPassUnderWay())
        backToDevices();
}

} // namespace Calypter::Common
