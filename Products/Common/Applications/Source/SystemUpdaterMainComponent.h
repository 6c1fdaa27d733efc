#pragma once

#include "ClientMainWindowComponentBase.h"
#include "InstallUpdateComponent.h"
#include "UpdaterHeaderComponent.h"
#include "UpdaterSelectionComponentBase.h"
#include "VersionSelectionDownloaderComponent.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace Calypter::Common
{

class ApplicationContext;

/** The content of the updater's main window (800 x 600): the header with
    device and version information on top and, below it, one panel at a time:
    the instruments found on the network, the versions for the connected
    instrument, or the install panel.

    Message thread only. */
class SystemUpdaterMainComponent : public ClientMainWindowComponentBase, public juce::AsyncUpdater, private juce::Timer
{
public:
    /** The list of instruments: the application's device list, one row per
        reported service, "Waiting for device..." where none is listed. */
    class SelectDeviceComponent : public UpdaterSelectionComponentBase
    {
    public:
        class DeviceModel : public juce::ListBoxModel
        {
        public:
            explicit DeviceModel(SelectDeviceComponent& owner) : deviceList(owner) {}

            /** The services of discovery's last report, at least 1. */
            int getNumRows() override;
            /** The listed instrument's service name, else "Waiting for device...". */
            static juce::String getRowText(int row);
            void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
            void selectedRowsChanged(int lastRowSelected) override;
            void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;

        private:
            SelectDeviceComponent& deviceList;
        };

        explicit SelectDeviceComponent(SystemUpdaterMainComponent& owner);

        const juce::String& getChosenServiceName() const { return chosenServiceName; }
        const juce::String& getChosenHostName() const { return chosenHostName; }
        juce::ListBox& getListBox() { return listBox; }
        juce::TextButton& getSelectButton() { return selectButton; }
        juce::Label& getTitleLabel() { return titleLabel; }

    private:
        friend class DeviceModel;

        SystemUpdaterMainComponent& mainComponent;
        juce::String chosenServiceName;
        juce::String chosenHostName;
    };

    /** The list of versions for the connected product, from the product
        version list on the update site, then "Previously saved file". */
    class SelectUpdaterComponent : public VersionSelectionDownloaderComponent
    {
    public:
        /** The product version list's address on the update site in force. */
        static juce::String getVersionListUrl();

        SelectUpdaterComponent(ApplicationContext& context, SystemUpdaterMainComponent& owner);

        /** Shows the versions of the product (the chosen service name). */
        void setProduct(const juce::String& product);
        const juce::String& getProduct() const { return product; }

        /** Reloads the product's versions, then the panel's refresh. */
        void refresh() override;
        /** Hands the image to the main component's install panel. */
        void imageReady() override;
        /** "Waiting for version info download...", the failure text, or
            "Select version to install". */
        juce::String showStatus(int state) override;

    private:
        SystemUpdaterMainComponent& mainComponent;
        juce::String product;
    };

    static constexpr int headerHeight = 81;

    /** Removes the base's connection panel; shows the header and the device
        list. */
    explicit SystemUpdaterMainComponent(ApplicationContext& context);
    ~SystemUpdaterMainComponent() override;

    /** The header takes the top 81 pixels; each panel the area below. */
    void resized() override;

    void deviceConnected() override;
    void deviceDisconnected() override;
    bool isWaitingForDeviceRestart() override;
    void deviceListChanged() override;

    /** Starts connecting to the chosen instrument and shows its versions; the
        header gets its name and system version once it is connected. */
    void deviceSelected(const juce::String& serviceName, const juce::String& hostName);
    /** Disconnects, clears the header and shows the device list again. */
    void backToDevices();

    /** Hands a complete image (shared with its holder) to the install panel
        and shows it; false, doing nothing, without a live connection. */
    bool installImage(std::shared_ptr<const juce::MemoryBlock> image);
    /** The version list's image is ready: installs it while the version list
        shows and the connection is live; otherwise nothing happens. */
    void imageReady();

    /** The return to the device list after the install panel finished,
        once its worker's pass has ended: a cancelled transfer clears the
        instrument's updater folder over the connection first. */
    void handleAsyncUpdate() override;

    UpdaterHeaderComponent& getHeader() { return *header; }
    SelectDeviceComponent& getDeviceList() { return *deviceList; }
    InstallUpdateComponent& getInstallPanel() { return *installPanel; }
    SelectUpdaterComponent& getVersionList() { return *versionList; }

private:
    /** Waits for the install panel's worker, then goes back to the devices. */
    void timerCallback() override;
    bool isInstalling() const;
    /** Tells the user, in a box, that the transfer they cancelled ended;
        nothing for any other way back. */
    void reportCancelledTransfer();
    /** Tells the user, in a box, which step of an update a lost connection
        (or the instrument gone from the network) has ended; nothing when the
        install panel is not shown or no step was under way. */
    void reportInterruptedUpdate();
    /** Tells the user, in a box, that the instrument whose versions show was
        lost; nothing when no connection was made from the version list. */
    void reportLostOnVersions();
    /** The box of a lost connection, with the one button of the connection
        boxes, placed below the device list's first row: the list it leads
        back to shows there whether the instrument is listed again. */
    void showConnectionLost(const juce::String& text);

    std::unique_ptr<UpdaterHeaderComponent> header;
    std::unique_ptr<InstallUpdateComponent> installPanel;
    std::unique_ptr<SelectDeviceComponent> deviceList;
    std::unique_ptr<SelectUpdaterComponent> versionList;
    // The service name chosen last, and whether its versions show connected.
    juce::String selectedName;
    bool versionsConnected = false;
};

} // namespace Calypter::Common
