// The screens of the updater's main window under Xvfb: the devices, the
// versions of a simulated instrument from a local update site, and the way
// through an update to the install panel and back.
#include "InstrumentAppSupport.h"
#include "LocalHttpServer.h"
#include "UpdateImageMaker.h"

#include "MainWindow.h"
#include "PausePoint.h"
#include "ProductVersionInfo.h"
#include "WebAddresses.h"

#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>

using namespace Calypter::Common;
using Maker = ZarvTest::UpdateImageMaker;
using ZarvTest::FakeServices;
using ZarvTest::TestApplicationRun;
using ZarvTest::TestInstrument;
using DeviceModel = SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel;

namespace
{

/** Writes a snapshot of the main window to the screenshot folder. */
void saveScreenshot(TestApplicationRun& run, const char* name)
{
    ZarvTest::saveScreenshot(run, juce::File(ZARV_SCREENSHOT_DIR).getChildFile(name));
}

/** Writes a snapshot of the first open box to the screenshot folder. */
void saveBoxScreenshot(const char* name)
{
    ZarvTest::saveBoxScreenshot(juce::File(ZARV_SCREENSHOT_DIR).getChildFile(name));
}

// Drives the device list without a network: each test starts its own application and hands it
// made-up services through devicesChanged, the way discovery results arrive.
class DevicesScreenTest : public ::testing::Test
{
protected:
    SystemUpdaterMainComponent::SelectDeviceComponent& devices() { return run.mainComponent().getDeviceList(); }
    juce::ListBox& list() { return devices().getListBox(); }

    /** A double click on the list's first row. */
    void doubleClickFirstRow()
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 20.0f }, {},
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &list(),
                                     &list(), now, { 20.0f, 20.0f }, now, 2, false);
        // The list's model is called directly, so the outcome depends neither on the mouse
        // position in the event nor on a row being painted there. The event only has to be
        // complete enough to be passed on: left of no interest are pressure and tilt, and the
        // click count is 2.
        list().getModel()->listBoxItemDoubleClicked(0, event);
    }

    TestApplicationRun run;
};

} // namespace

TEST_F(DevicesScreenTest, StartsWithTheHeaderAndOneWaitingRow)
{
    auto& main = run.mainComponent();
    EXPECT_EQ(main.getConnectionComponent(), nullptr) << "the updater has no connection panel";
    EXPECT_TRUE(main.getHeader().isVisible());
    EXPECT_FALSE(main.getHeader().getDeviceLine().isVisible());
    EXPECT_FALSE(main.getHeader().getCurrentVersionLine().isVisible());
    EXPECT_FALSE(main.getHeader().getVersionToInstallLine().isVisible());
    EXPECT_TRUE(devices().isShowing());
    EXPECT_EQ(devices().getTitleLabel().getText(), "Select device to update");
    // Even an empty device list has one row, the waiting one, so a row count of 1 does not mean
    // that an instrument is there.
    EXPECT_EQ(list().getModel()->getNumRows(), 1);
    EXPECT_EQ(DeviceModel::getRowText(0), "Waiting for device...");
    EXPECT_FALSE(devices().getSelectButton().isEnabled());

    // 600 pixels high: 519 below the 81 of the header.
    EXPECT_EQ(main.getHeight(), 600);
    EXPECT_EQ(main.getHeader().getBounds(), juce::Rectangle<int>(0, 0, 800, 81));
    EXPECT_EQ(devices().getBounds(), juce::Rectangle<int>(0, 81, 800, 519));
    // The header takes its 81 pixels or the whole height if that is less: at 50 the header gets 50
    // and the list 0, not a negative height.
    main.setSize(800, 50);
    EXPECT_EQ(main.getHeader().getHeight(), 50) << "a low window gives the header all of it";
    EXPECT_EQ(devices().getHeight(), 0);
}

TEST_F(DevicesScreenTest, AServiceWithoutHostIsAWaitingRowThatDisablesSelect)
{
    FakeServices services;
    services.add("Zarv quadrix 49", "quadrix.local.");
    // Without a host there is nothing to connect to, so the row shows the waiting text in place of
    // the service's name.
    services.add("Zarv morphline 61", "");
    run.app().devicesChanged(services.list(), 0);

    ASSERT_EQ(list().getModel()->getNumRows(), 2);
    EXPECT_EQ(DeviceModel::getRowText(0), "Zarv quadrix 49");
    EXPECT_EQ(DeviceModel::getRowText(1), "Waiting for device...");

    list().selectRow(0);
    EXPECT_TRUE(devices().getSelectButton().isEnabled());
    EXPECT_EQ(devices().getChosenServiceName(), "Zarv quadrix 49");
    EXPECT_EQ(devices().getChosenHostName(), "quadrix.local.");

    // Selecting the waiting row switches the button off but does not touch the chosen name and
    // host, which still belong to row 0. The stored pair alone therefore does not tell which row
    // is selected.
    list().selectRow(1);
    EXPECT_FALSE(devices().getSelectButton().isEnabled());
    EXPECT_EQ(devices().getChosenServiceName(), "Zarv quadrix 49") << "the stored pair is kept";

    // A listed row paints its background, a waiting row leaves the list's.
    list().deselectAllRows();
    const auto image = list().createComponentSnapshot(list().getLocalBounds(), true, 1.0f);
    // Rows are 44 pixels high, so y = 22 is the middle of the first row and 44 + 22 = 66 the
    // middle of the second. The selection was removed before the snapshot so that its highlight
    // does not make the difference.
    const auto listedPixel = image.getPixelAt(list().getWidth() - 20, 22);
    const auto waitingPixel = image.getPixelAt(list().getWidth() - 20, 44 + 22);
    EXPECT_NE(listedPixel, waitingPixel);
}

TEST_F(DevicesScreenTest, DoubleClickWithNobodyListedDoesNothing)
{
    int clicks = 0;
    auto& button = devices().getSelectButton();
    // The original handler is kept and called from the counting one, so a click that gets through
    // would still do its real work and be noticed.
    const auto select = button.onClick;
    button.onClick = [&] {
        ++clicks;
        select();
    };

    // Nobody listed: nothing is posted, whatever the button's state.
    button.setEnabled(true);
    // The button was enabled by hand just before, so a posted click would be counted; zero shows
    // that the row itself, with no host, holds the click back.
    doubleClickFirstRow();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(clicks, 0);

    // Listed: the click is posted and reaches an enabled button.
    FakeServices services;
    // Names under .invalid are reserved and never resolve, so a connection begun by mistake could
    // not reach a real host.
    services.add("Zarv quadrix 49", "nobody.invalid");
    run.app().devicesChanged(services.list(), 0);
    // Now the row has a host but the button is off: the double click must respect the button's
    // state and not call the handler past it.
    button.setEnabled(false);
    doubleClickFirstRow();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(clicks, 0) << "a disabled button ignores it";
    EXPECT_TRUE(run.alerts().alerts.empty());
}

TEST_F(DevicesScreenTest, ScreenshotWithOneInstrumentListed)
{
    FakeServices services;
    services.add("Zarv morphline 61", "vm.local.");
    run.app().devicesChanged(services.list(), 0);
    list().selectRow(0);
    ZarvTest::pumpMessages(100);

    saveScreenshot(run, "DevicesScreen.png");
    EXPECT_EQ(DeviceModel::getRowText(0), "Zarv morphline 61");
    EXPECT_TRUE(devices().getSelectButton().isEnabled());
}

namespace
{

// The listed name is longer than the product in the version list, "Zarv morphline"; the tests rely
// on the two being matched all the same.
const char* const deviceName = "Zarv morphline 61";

std::string asString(const juce::MemoryBlock& block)
{
    // The size is passed along because an image holds zero bytes, at which a plain C string would
    // end.
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** The Versions and Install screens against a simulated instrument running
    1.2.0, with the version list and the images on a local update site. */
class VersionsScreenTest : public ::testing::Test
{
protected:
    VersionsScreenTest()
    {
        instrumentOptions.version = "1.2.0";
        // The valid image for 1.3.0, with one file at the top and one in a folder. The same bytes
        // are served, and later compared with what the application has loaded.
        image = Maker::zip(Maker::validEntries("1.3.0", "TIME_EST 3",
                                               { { "firmware.bin", firmware }, { "boot/loader.bin", "loader" } }));
        server.setBody("/images/morphline-1.3.0.zip", asString(image));
        ZarvTest::LocalHttpServer::Answer slow;
        // 400000 bytes in pieces of 4000 are 100 pieces, and at 100 ms each the download takes
        // about ten seconds, long enough to interrupt. The content is no image, since no test lets
        // it finish.
        slow.body = std::string(400000, 's');
        slow.pieceBytes = 4000;
        slow.pieceDelayMs = 100;
        server.setAnswer("/images/morphline-1.2.5.zip", slow);
    }

    // Ends the application while the server, the scripted dialogs and the services that it works
    // with still exist.
    ~VersionsScreenTest() override { run.reset(); }

    /** Serves a version list with two versions for the instrument's product
        and one for another product. */
    void serveVersionList()
    {
        // The notes go into the element as they are, so a caller passes a whole attribute with its
        // leading blank, or an empty text for none.
        const auto entry = [this](const char* product, const char* version, const std::string& path,
                                  const char* notes) {
            return std::string("<SystemUpdateVersionInfo product=\"") + product + "\" version=\"" + version
                   + "\" architecture=\"cm3\" url=\"" + server.url(path) + "\"" + notes + "/>";
        };
        // The older version is served first, whereas the tests expect the newer one on top; the
        // quadrix entry must not appear for a morphline at all.
        server.setBody("/ProductVersionInfo.xml",
                       "<ProductVersionInfo>"
                           + entry("Zarv morphline", "1.2.5", "/images/morphline-1.2.5.zip", "")
                           + entry("Zarv morphline", "1.3.0", "/images/morphline-1.3.0.zip",
                                   " releaseNotesUrl=\"https://notes.example/1.3.0\"")
                           + entry("Zarv quadrix", "9.0.0", "/images/quadrix-9.0.0.zip", "")
                           + "</ProductVersionInfo>");
    }

    /** Starts the application and waits for the version list's outcome. */
    void startApplication(const juce::String& expectedTitle = "Select version to install")
    {
        // Created here and not in the constructor, because the version list is fetched after the
        // start and a test has to decide first what the server answers. Until this has run, the
        // accessors below have no application to refer to.
        run = std::make_unique<TestApplicationRun>();
        EXPECT_TRUE(ZarvTest::waitUntil([&] { return versions().getTitleLabel().getText() == expectedTitle; },
                                        20000))
            << versions().getTitleLabel().getText();
    }

    /** Lists the instrument (or an empty list for an empty address). */
    void listInstrument(const std::string& address)
    {
        // Each call hands over a complete new list and adds nothing to the previous one, so an
        // empty address means that the instrument has vanished.
        services = std::make_unique<FakeServices>();
        if (! address.empty())
            services->add(deviceName, address);
        run->app().devicesChanged(services->list(), 0);
    }

    /** Serves the version list, starts the application and chooses the
        instrument. */
    void showVersionsOf(const TestInstrument& instrument)
    {
        // The list has to be on the server before the application starts; otherwise the start
        // would meet a 404 and show the failure title.
        serveVersionList();
        startApplication();
        chooseInstrument(instrument.getAddress());
    }

    /** Lists the instrument and chooses it on the device list; the header's
        lines, which take their texts in posted messages, are set on return. */
    void chooseInstrument(const std::string& address)
    {
        listInstrument(address);
        auto& devices = main().getDeviceList();
        devices.getListBox().selectRow(0);
        ASSERT_TRUE(devices.getSelectButton().isEnabled());
        devices.getSelectButton().triggerClick();
        // Two things have to come true: the click, which is only posted, has left the device list,
        // and the connection attempt has ended. Testing the second alone could succeed before the
        // click is handled. The helper waits for an end, not for success.
        ASSERT_TRUE(ZarvTest::waitUntil([&] { return !devices.isVisible() && !run->app().isConnecting(); }, 60000));
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    }

    void selectRow(int row)
    {
        versions().getListBox().selectRow(row);
        ZarvTest::pumpMessages(20);
    }

    std::vector<juce::String> rowTitles()
    {
        std::vector<juce::String> titles;
        // The last item is no version: its field holds the text "Previously saved file", so the
        // row count is the number of versions plus one.
        for (const auto& item : versions().getVersionModel().getItems())
            titles.push_back(item.version);
        return titles;
    }

    /** The header lines that show, as their texts. */
    std::vector<juce::String> headerLines()
    {
        // The order is fixed as device, current version, version to install, but hidden lines are
        // left out. An index is thus only meaningful when the earlier lines show: at(1) is the
        // current version because the device line precedes it.
        auto& header = main().getHeader();
        std::vector<juce::String> lines;
        for (auto* line : { &header.getDeviceLine(), &header.getCurrentVersionLine(), &header.getVersionToInstallLine() })
            if (line->isVisible())
                lines.push_back(line->getText());
        return lines;
    }

    // All three screens are looked at, so a moment at which two of them are visible does not count
    // as being back. The list must really be showing, which includes its parents.
    bool isOnDevicesScreen()
    {
        return main().getDeviceList().isShowing() && ! versions().isVisible() && ! panel().isVisible();
    }

    SystemUpdaterMainComponent& main() { return run->mainComponent(); }
    SystemUpdaterMainComponent::SelectUpdaterComponent& versions() { return main().getVersionList(); }
    InstallUpdateComponent& panel() { return main().getInstallPanel(); }

    const std::string firmware = Maker::patternBytes(300000);
    juce::MemoryBlock image;
    ZarvTest::LocalHttpServer server;
    // Takes its address from the server and so has to be declared after it; members are built in
    // the order of their declaration.
    ZarvTest::ScopedUpdateSite site { server.url("") };
    std::vector<ZarvTest::ScriptedFileDialogs::Question> questions;
    std::optional<juce::File> answer;
    // Works on the two members above: questions collects what the application asked, and a test
    // sets answer to the file that the dialog is to give back.
    ZarvTest::ScopedFileDialogs dialogs { questions, answer };
    TestInstrument::Options instrumentOptions;
    std::unique_ptr<FakeServices> services;
    std::unique_ptr<TestApplicationRun> run;
};

} // namespace

TEST_F(VersionsScreenTest, AWholeUpdateFromTheDevicesThroughTheVersionsToTheInstallPanelAndBack)
{
    TestInstrument instrument(instrumentOptions);
    ASSERT_TRUE(instrument.start());

    // Choosing the instrument connects and shows its product's versions.
    showVersionsOf(instrument);
    ASSERT_TRUE(run->context().isConnected());
    EXPECT_TRUE(versions().isShowing());
    EXPECT_EQ(versions().getBounds(), juce::Rectangle<int>(0, 81, 800, 519));
    EXPECT_EQ(versions().getProduct(), deviceName);
    // Three rows come from three entries plus the fixed one: the quadrix entry is dropped, though
    // its 9.0.0 is the highest version.
    EXPECT_EQ(rowTitles(), (std::vector<juce::String> { "1.3.0", "1.2.5", "Previously saved file" }));
    EXPECT_FALSE(versions().getSelectButton().isEnabled());
    EXPECT_EQ(headerLines(),
              (std::vector<juce::String> { juce::String("Device: ") + deviceName, "Current version: 1.2.0" }));
    selectRow(0);
    saveScreenshot(*run, "VersionsScreen.png");

    // Select downloads the image and hands it to the install panel.
    versions().getSelectButton().triggerClick();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return panel().isVisible(); }, 20000));
    EXPECT_FALSE(versions().isVisible());
    EXPECT_FALSE(main().getDeviceList().isVisible());
    // The panel becomes visible before it has dealt with the image, so the ready state needs a
    // wait of its own. On a timeout the panel's message tells why.
    ASSERT_TRUE(ZarvTest::waitUntil(
        [this] { return panel().getState() == UpdaterInstallComponentBase::readyState; }, 20000))
        << panel().getMessageLabel().getText();
    ASSERT_NE(versions().getData(), nullptr);
    EXPECT_TRUE(*versions().getData() == image);
    EXPECT_EQ(headerLines().back(), "Version to install: 1.3.0") << "posted before the ready state";
    saveScreenshot(*run, "InstallScreen.png");

    // Start: the files go over, the instrument restarts, and the install
    // panel waits for it through the lost connection.
    panel().getStartButton().triggerClick();
    ASSERT_TRUE(ZarvTest::waitUntil(
        [this] { return panel().getState() == UpdaterInstallComponentBase::installingState; }, 20000))
        << panel().getMessageLabel().getText();
    juce::MemoryBlock landed;
    // Read as soon as the panel reports installing, without another wait: the transfer has to be
    // complete by the time that state is entered.
    ASSERT_TRUE(instrument.getStorageFile("/Updater/CurrentUpdater/firmware.bin").loadFileAsData(landed));
    EXPECT_EQ(Maker::md5(asString(landed)), Maker::md5(firmware));
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run->context().isConnected(); }, 15000));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(panel().isVisible()) << "a lost connection while installing keeps the install panel";
    EXPECT_FALSE(main().getDeviceList().isVisible());
    // Discovery losing the instrument during its restart is expected here. The same empty list
    // leads back to the devices when only the version list is open.
    listInstrument("");
    EXPECT_TRUE(panel().isVisible()) << "so does an empty device list";

    // Listed again: the application reconnects and the panel shows the result.
    ASSERT_TRUE(instrument.waitUntilServing());
    listInstrument(instrument.getAddress());
    ASSERT_TRUE(ZarvTest::waitUntil(
        [this] { return panel().getState() == UpdaterInstallComponentBase::doneState; }, 20000));
    EXPECT_EQ(panel().getMessageLabel().getText(), "Update complete!");
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    // The version is asked from the restarted instrument, so 1.3.0 in place of 1.2.0 shows that
    // the new connection is in use.
    EXPECT_EQ(headerLines().at(1), "Current version: 1.3.0");

    // Done goes back to the devices, disconnected, with an empty header.
    panel().getCancelButton().triggerClick();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return isOnDevicesScreen(); }, 15000));
    EXPECT_FALSE(run->client().isConnected());
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(headerLines().empty());
    // The connection was lost once on the way, but as part of the installation, and so no message
    // may have been shown.
    EXPECT_TRUE(run->alerts().alerts.empty());
}

TEST_F(VersionsScreenTest, BackDisconnectsClearsTheHeaderAndAChosenInstrumentStartsUnselected)
{
    TestInstrument instrument(instrumentOptions);
    ASSERT_TRUE(instrument.start());
    showVersionsOf(instrument);
    ASSERT_TRUE(run->context().isConnected());
    // A row is selected so that there is an earlier choice to clear when the instrument is chosen
    // again further down.
    selectRow(1);
    EXPECT_TRUE(versions().getSelectButton().isEnabled());

    versions().getBackButton().triggerClick();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return isOnDevicesScreen(); }, 15000));
    EXPECT_FALSE(run->client().isConnected());
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(headerLines().empty());
    EXPECT_EQ(run->context().getConnectedHost(), "");
    EXPECT_FALSE(main().getDeviceList().getSelectButton().isEnabled()) << "the device list was refreshed";

    // Chosen again: connected, the same versions, the earlier choice
    // cleared.
    chooseInstrument(instrument.getAddress());
    EXPECT_TRUE(run->context().isConnected());
    EXPECT_TRUE(versions().isShowing());
    EXPECT_EQ(rowTitles().size(), 3u);
    // Both places are checked: the list box has no selected row, and the model, which keeps its
    // own selected entry, has been emptied too.
    EXPECT_EQ(versions().getListBox().getSelectedRow(), -1);
    EXPECT_EQ(versions().getVersionModel().getSelected().version, "");
    EXPECT_TRUE(run->alerts().alerts.empty());
}

TEST_F(VersionsScreenTest, AFailedVersionListStillOffersThePreviouslySavedFile)
{
    // No version list on the site: 404.
    TestInstrument instrument(instrumentOptions);
    ASSERT_TRUE(instrument.start());
    // The helper waits for the title, so the failure text is passed in; with its default the wait
    // would run into the timeout.
    startApplication("Failed to download product info.\nCheck your internet connection.");
    chooseInstrument(instrument.getAddress());
    EXPECT_TRUE(versions().isShowing());
    EXPECT_EQ(rowTitles(), (std::vector<juce::String> { "Previously saved file" }));
    EXPECT_EQ(versions().getTitleLabel().getText(), "Failed to download product info.\nCheck your internet connection.");

    const std::pair<int, const char*> titles[] = {
        { ProductVersionInfo::waiting, "Waiting for version info download..." },
        { ProductVersionInfo::failed, "Failed to download product info.\nCheck your internet connection." },
        { ProductVersionInfo::succeeded, "Select version to install" },
        { 7, "Select version to install" },
    };
    // showStatus sets the title for a state and returns it. The state 7 is not one of the three
    // named ones and falls back to the normal title.
    for (const auto& [state, title] : titles)
        EXPECT_EQ(versions().showStatus(state), title) << state;
}

TEST_F(VersionsScreenTest, TheOnlyInstrumentVanishingEndsTheDownloadAndGoesBackToTheDevices)
{
    TestInstrument instrument(instrumentOptions);
    ASSERT_TRUE(instrument.start());
    showVersionsOf(instrument);

    // 1.2.5 comes slowly: the instrument vanishes while it downloads.
    selectRow(1);
    // Row 1 is the slow download of about ten seconds, which leaves time to take the instrument
    // away in the middle of it.
    versions().getSelectButton().triggerClick();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return versions().isDownloading(); }, 15000));
    ASSERT_NE(versions().getPopup(), nullptr);
    listInstrument("");
    // Checked without waiting, since an empty device list has to switch the screen and close the
    // connection within the call itself. The download runs on a thread of its own and may end
    // later.
    EXPECT_TRUE(isOnDevicesScreen());
    EXPECT_FALSE(run->client().isConnected());
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! versions().isDownloading(); }, 15000))
        << "the lost connection stops the download";
    // Gives a late report of the stopped download the chance to arrive; without this the count of
    // alerts below could be right merely because it came too early.
    ZarvTest::pumpMessages(200);
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_TRUE(isOnDevicesScreen());
    // The lost instrument is reported; the stopped download is not.
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    EXPECT_EQ(run->alerts().alerts.front().title, "Connection Lost");
    EXPECT_TRUE(headerLines().empty());
}

TEST_F(VersionsScreenTest, ALoadedImageIsInstalledOnlyOverALiveConnection)
{
    TestInstrument instrument(instrumentOptions);
    ASSERT_TRUE(instrument.start());
    serveVersionList();
    startApplication();
    // Deletes its file when it is destroyed, so it lives in the test body: the file is read twice,
    // the second time near the end.
    const juce::TemporaryFile temporary(".zip");
    const juce::File saved = temporary.getFile();
    ASSERT_TRUE(saved.replaceWithData(image.getData(), image.getSize()));
    answer = saved;

    // The connection ends while the file dialog is open: the image is read
    // on a thread of its own, held here until the closed connection has led
    // back to the devices. It then stays with the version list, and nothing
    // installs it over the closed connection.
    chooseInstrument(instrument.getAddress());
    selectRow(2);
    auto pause = std::make_shared<Calypter::Common::PausePoint>();
    // An ASSERT that fails returns from the test at once. This guard releases the pause even then,
    // so the reading thread is not held forever. It is declared after the pointer and therefore
    // destroyed before it.
    struct ReleaseAtEnd
    {
        Calypter::Common::PausePoint& pause;
        ~ReleaseAtEnd() { pause.release(); }
    } releaseAtEnd{*pause};
    versions().setOpenPause(pause);
    // Called while the scripted dialog is open, which puts the disconnect exactly between the
    // question and the reading of the file.
    dialogs.get().whileOpen = [this] { run->client().disconnect(); };
    versions().selectVersion();
    ASSERT_EQ(questions.size(), 1u);
    // From here on the reading thread stands still, so the return to the devices is certain to
    // happen before the image arrives.
    ASSERT_TRUE(pause->waitUntilReached(20000));
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return isOnDevicesScreen(); }, 15000));
    pause->release();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !versions().isOpeningImage(); }, 20000));
    EXPECT_FALSE(panel().isVisible());
    EXPECT_TRUE(isOnDevicesScreen());
    ASSERT_NE(versions().getData(), nullptr);
    EXPECT_TRUE(*versions().getData() == image);
    EXPECT_EQ(run->context().getUserSettings()->getValue(ApplicationContext::lastUsedFolderKey),
              saved.getParentDirectory().getFullPathName())
        << "the load itself succeeded";
    // Even when it is called directly with a valid image, installImage refuses without a
    // connection and reports that by returning false.
    EXPECT_FALSE(main().installImage(versions().getData())) << "no live connection";
    EXPECT_FALSE(panel().isVisible());
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    EXPECT_EQ(run->alerts().alerts.front().title, "Connection Lost");
    run->closeAlerts();

    // Connected: the loaded image goes to the install panel.
    dialogs.get().whileOpen = nullptr;
    chooseInstrument(instrument.getAddress());
    selectRow(2);
    versions().selectVersion();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !versions().isOpeningImage(); }, 20000));
    EXPECT_TRUE(panel().isVisible());
    EXPECT_FALSE(versions().isVisible());
    ASSERT_TRUE(ZarvTest::waitUntil(
        [this] { return panel().getState() == UpdaterInstallComponentBase::readyState; }, 20000))
        << panel().getMessageLabel().getText();
    // Still the one alert from the first half: closing the boxes does not empty the record, so a
    // count of 1 means that nothing was added.
    EXPECT_EQ(run->alerts().alerts.size(), 1u);
}

TEST_F(VersionsScreenTest, AnInstrumentLostUnderTheVersionListIsReported)
{
    TestInstrument instrument(instrumentOptions);
    ASSERT_TRUE(instrument.start());
    showVersionsOf(instrument);
    ASSERT_TRUE(run->context().isConnected());

    // A power cut: the client declares the link lost.
    instrument.kill();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return isOnDevicesScreen(); }, 20000));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    const auto& alert = run->alerts().alerts.front();
    EXPECT_EQ(alert.title, "Connection Lost");
    // The message uses the instrument's listed name, not the address that was connected to.
    EXPECT_EQ(alert.message, juce::String("Connection to ") + deviceName + " was lost.");
    EXPECT_EQ(alert.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_TRUE(headerLines().empty());
    // The alert is on record before its box is open, so the snapshot has to wait for the window
    // itself.
    ASSERT_TRUE(ZarvTest::waitUntil([] { return !ZarvTest::getAlertWindows().empty(); }, 10000));
    saveBoxScreenshot("VersionsScreenDeviceLost-Box.png");
}

TEST_F(VersionsScreenTest, ConnectingToASilentInstrumentLeavesTheWindowAnswering)
{
    // Connections are taken and never answered: every attempt waits for its
    // deadline.
    const std::string address = ZarvTest::uniqueLoopbackAddress();
    ASSERT_TRUE(ZarvTest::devicePortIsFree(address));
    // The socket listens but nobody accepts: the system completes the connection on its own, and
    // the client then waits for an answer that never comes. An address without a listener would be
    // refused at once and test nothing of the waiting.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress(address, ClientApplicationBase::devicePort));
    serveVersionList();
    startApplication();
    listInstrument(address);
    auto& devices = main().getDeviceList();
    devices.getListBox().selectRow(0);
    ZarvTest::pumpMessages(20);

    devices.getSelectButton().triggerClick();
    // The click is only posted, so the attempt begins a little later; the checks that follow need
    // it to be under way.
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return run->app().isConnecting(); }, 5000));

    // The screen says that the instrument is awaited; a row may be chosen,
    // and saved, but Select waits for the instrument.
    ASSERT_TRUE(versions().isShowing());
    EXPECT_EQ(versions().getTitleLabel().getText(), "Waiting for device...");
    EXPECT_TRUE(versions().getBusyBar().isShowing());
    EXPECT_TRUE(versions().getBusyBar().isBusy());
    EXPECT_TRUE(versions().getBusyBar().isTimerRunning());
    versions().getListBox().selectRow(0);
    EXPECT_TRUE(versions().getSaveButton().isEnabled());
    EXPECT_FALSE(versions().getSelectButton().isEnabled());
    // Called past the disabled button on purpose: selectVersion has to check for the connection
    // itself and must not rely on the button alone.
    versions().selectVersion();
    EXPECT_FALSE(versions().isDownloading()) << "nothing to install the image on yet";
    saveScreenshot(*run, "VersionsScreenConnecting.png");
    {
        // The attempts take five deadlines of a second each.
        ZarvTest::MessageThreadProbe probe;
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return !run->app().isConnecting(); }, 60000));
        probe.stop();
        // A stalled message thread answers once, when the connect is over.
        EXPECT_GE(probe.getAnswers(), 10) << "the message thread stalled while connecting";
        EXPECT_LT(probe.getWaitMsOf(0.9), 200) << "the message thread stalled while connecting";
    }
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return isOnDevicesScreen(); }, 15000));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    ASSERT_EQ(run->alerts().alerts.size(), 1u);
    EXPECT_EQ(run->alerts().alerts.front().title, "Connection Error");
    // The connection never got as far as a device name, so the text names the address together
    // with the error that ended the attempts.
    EXPECT_EQ(run->alerts().alerts.front().message,
              juce::String("Unable to connect to the device\n\n" + address + " responded with:\n'Error 4'"));
    EXPECT_FALSE(run->context().isConnected());
}

TEST_F(VersionsScreenTest, SelectWaitsForTheInstrumentToAnswer)
{
    TestInstrument instrument(instrumentOptions);
    ASSERT_TRUE(instrument.start());
    serveVersionList();
    startApplication();
    // The instrument is only listed here; chooseInstrument would wait until the connection is made
    // and so miss the state under test.
    listInstrument(instrument.getAddress());

    // The connection's outcome is handled on the message thread, which does
    // not run until the checks below are done.
    main().deviceSelected(deviceName, instrument.getAddress());
    ASSERT_TRUE(run->app().isConnecting());
    ASSERT_TRUE(versions().isShowing());
    EXPECT_EQ(versions().getTitleLabel().getText(), "Waiting for device...");
    EXPECT_TRUE(versions().getBusyBar().isVisible());
    // The choice is made while the connection is still open to either outcome. It has to survive
    // the answer, after which the same row, 1.3.0, can be installed without selecting it again.
    versions().getListBox().selectRow(0);
    EXPECT_FALSE(versions().getSelectButton().isEnabled());
    EXPECT_TRUE(versions().getSaveButton().isEnabled());

    // Answered: the row chosen meanwhile can be installed.
    ASSERT_TRUE(
        ZarvTest::waitUntil([this] { return run->context().isConnected() && !run->app().isConnecting(); }, 30000));
    EXPECT_EQ(versions().getTitleLabel().getText(), "Select version to install");
    EXPECT_FALSE(versions().getBusyBar().isVisible());
    EXPECT_FALSE(versions().getBusyBar().isTimerRunning());
    EXPECT_TRUE(versions().getSelectButton().isEnabled());
    EXPECT_EQ(versions().getVersionModel().getSelected().version, "1.3.0");
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_EQ(headerLines(),
              (std::vector<juce::String>{juce::String("Device: ") + deviceName, "Current version: 1.2.0"}));

    // Back while the next connection is made: the busy bar stops with it.
    versions().getBackButton().triggerClick();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return isOnDevicesScreen(); }, 15000));
    main().deviceSelected(deviceName, instrument.getAddress());
    EXPECT_TRUE(versions().getBusyBar().isTimerRunning());
    // Leaves while the attempt is still running, before its outcome could be handled on this
    // thread. The timer must stop within the call, as nobody would stop it later on a hidden
    // screen.
    main().backToDevices();
    EXPECT_FALSE(versions().getBusyBar().isTimerRunning());
    // The abandoned attempt is allowed to end first. Only then do the last checks show that a late
    // success is not taken up as a connection and that leaving is not reported as an error.
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !run->app().isConnecting(); }, 30000));
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    EXPECT_FALSE(run->context().isConnected());
    EXPECT_TRUE(run->alerts().alerts.empty());
}
