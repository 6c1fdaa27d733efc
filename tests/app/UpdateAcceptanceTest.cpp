// One whole update through the updater's window: the instrument (a simulator
// process on 127.0.0.1:50000) found through the real DNS-SD daemon, the
// version list and the image from a local update site, every step clicked
// in the window and read from what it shows, the instrument's restart awaited
// through discovery. Then each failure path once, and an instrument lost in
// the middle of the update. Screenshots of the screens go to the build tree.
#include "InstrumentAppSupport.h"
#include "LocalHttpServer.h"
#include "UpdateImageMaker.h"

#include "DownloaderWithProgress.h"
#include "InstallUpdateComponent.h"
#include "VersionSelectionDownloaderComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace Calypter::Common;
using Maker = ZarvTest::UpdateImageMaker;
using ZarvTest::TestApplicationRun;
using ZarvTest::TestInstrument;

namespace
{

const char* const instrumentName = "Zarv morphline 1";

std::string asString(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

/** Every text a label takes, in order: the label's text value refers to this
    source, which the label sets on the message thread. */
class TextRecorder : public juce::Value::ValueSource
{
public:
    static juce::ReferenceCountedObjectPtr<TextRecorder> attach(juce::Label& label)
    {
        juce::ReferenceCountedObjectPtr<TextRecorder> recorder(new TextRecorder(label.getText()));
        label.getTextValue().referTo(juce::Value(recorder.get()));
        return recorder;
    }

    juce::var getValue() const override { return current; }
    void setValue(const juce::var& newValue) override
    {
        if (newValue.toString() == current.toString())
            return;
        current = newValue;
        texts.push_back(newValue.toString());
        sendChangeMessage(false);
    }

    std::vector<juce::String> texts;

private:
    explicit TextRecorder(const juce::String& text) : current(text) {}

    juce::var current;
};

/** Whether wanted appear in texts in this order (others may come between). */
bool inOrder(const std::vector<juce::String>& texts, const std::vector<juce::String>& wanted)
{
    auto at = texts.begin();
    for (const auto& text : wanted)
    {
        at = std::find(at, texts.end(), text);
        if (at == texts.end())
            return false;
        ++at;
    }
    return true;
}

std::string describe(const std::vector<juce::String>& texts)
{
    std::string all;
    for (const auto& text : texts)
        all += "[" + text.toStdString() + "] ";
    return all;
}

class UpdateAcceptanceTest : public ::testing::Test
{
protected:
    /** Serves the version list (1.1.0 for "Zarv morphline") and the image,
        whose body comes in pieces so that the download shows for a while. */
    void serve(const juce::MemoryBlock& image)
    {
        server.setBody("/ProductVersionInfo.xml",
                       "<ProductVersionInfo><SystemUpdateVersionInfo product=\"Zarv morphline\" version=\"1.1.0\" "
                       "architecture=\"cm3\" url=\""
                           + server.url("/images/morphline-1.1.0.zip") + "\" releaseNotesUrl=\""
                           + server.url("/notes/1.1.0.html") + "\"/></ProductVersionInfo>");
        ZarvTest::LocalHttpServer::Answer body;
        body.body = asString(image);
        body.pieceBytes = static_cast<int>(image.getSize() / 10) + 1;
        body.pieceDelayMs = 100;
        server.setAnswer("/images/morphline-1.1.0.zip", body);
    }

    /** The simulator on 127.0.0.1, announced, with extra arguments; nullptr
        (and a failure saying why) when it did not start. */
    std::unique_ptr<TestInstrument> startInstrument(std::vector<std::string> arguments)
    {
        TestInstrument::Options options;
        options.address = "127.0.0.1";
        options.announce = true;
        options.name = instrumentName;
        options.version = "1.0.0";
        options.arguments = { "--restart-delay-ms", "2000" };
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        auto instrument = std::make_unique<TestInstrument>(options);
        const auto started = instrument->start();
        EXPECT_TRUE(started);
        return started ? std::move(instrument) : nullptr;
    }

    /** Stops the instrument and waits until the program's discovery has
        dropped it, so that the next instrument of the same name is not
        followed by this one's late goodbye. */
    void stopInstrument(std::unique_ptr<TestInstrument>& instrument)
    {
        instrument.reset();
        EXPECT_TRUE(run->waitUntilUnlisted(instrumentName));
    }

    SystemUpdaterMainComponent& main() { return run->mainComponent(); }
    InstallUpdateComponent& panel() { return main().getInstallPanel(); }
    SystemUpdaterMainComponent::SelectUpdaterComponent& versions() { return main().getVersionList(); }

    /** The boxes the program showed, for failure messages. */
    std::string alertsShown()
    {
        std::string all;
        for (const auto& alert : run->alerts().alerts)
            all += "[" + alert.title.toStdString() + ": " + alert.message.toStdString() + "] ";
        return all;
    }

    juce::String headerLine(AsyncLabel& line) { return line.isVisible() ? line.getText() : juce::String(); }

    void screenshot(const char* name)
    {
        ZarvTest::saveScreenshot(*run, juce::File(ZARV_SCREENSHOT_DIR).getChildFile(name));
    }

    /** A snapshot of the first alert box on the desktop. */
    static void saveAlertScreenshot(const char* name)
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            {
                const auto shot = alert->createComponentSnapshot(alert->getLocalBounds(), true, 1.0f);
                const auto file = juce::File(ZARV_SCREENSHOT_DIR).getChildFile(name);
                file.getParentDirectory().createDirectory();
                file.deleteFile();
                juce::FileOutputStream out(file);
                ASSERT_TRUE(out.openedOk());
                EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));
                return;
            }
        }
        ADD_FAILURE() << "no alert box to show";
    }

    /** Devices to Versions: waits for the listed instrument and chooses it. */
    void chooseInstrument()
    {
        auto& devices = main().getDeviceList();
        EXPECT_EQ(devices.getTitleLabel().getText(), "Select device to update");
        ASSERT_TRUE(ZarvTest::waitUntil(
            [] { return SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::getRowText(0) == instrumentName; },
            20000))
            << "discovery lists the instrument";
        devices.getListBox().selectRow(0);
        ZarvTest::pumpMessages(50);
        if (screenshots)
            screenshot("Update-1-Devices.png");
        devices.getSelectButton().triggerClick();
        ASSERT_TRUE(
            ZarvTest::waitUntil([this] { return versions().isShowing() && !run->app().isConnecting(); }, 60000));
        ASSERT_TRUE(run->context().isConnected());
        ASSERT_TRUE(ZarvTest::waitUntil(
            [this] { return versions().getTitleLabel().getText() == "Select version to install"; }, 20000))
            << versions().getTitleLabel().getText();
        // The header's lines take their texts in posted messages.
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    }

    /** Versions to Install: chooses 1.1.0 and waits for the validation's
        outcome. */
    int chooseVersion()
    {
        versions().getListBox().selectRow(0);
        ZarvTest::pumpMessages(50);
        if (screenshots)
            screenshot("Update-2-Versions.png");
        versions().getSelectButton().triggerClick();
        EXPECT_TRUE(ZarvTest::waitUntil(
            [this] {
                auto* popup = versions().getPopup();
                return popup != nullptr && popup->isShowing()
                       && popup->getStatusLabel().getText().startsWith("Downloading...");
            },
            20000))
            << alertsShown();
        if (auto* popup = versions().getPopup())
        {
            EXPECT_EQ(popup->getTitleText().getText(), "morphline 1.1.0");
            if (screenshots)
                screenshot("Update-3-Download.png");
        }
        // Generous limits: downloading and checking a large image is slow in
        // sanitizer builds on a loaded machine.
        if (! ZarvTest::waitUntil([this] { return panel().isShowing(); }, 120000))
            return -1;
        const bool ended = ZarvTest::waitUntil(
            [this] {
                const int state = panel().getState();
                return state == UpdaterInstallComponentBase::readyState
                       || state == UpdaterInstallComponentBase::errorState;
            },
            120000);
        // The texts the worker posted before the state.
        const bool delivered = ZarvTest::deliverPostedMessages();
        return ended && delivered ? panel().getState() : -1;
    }

    /** Start: waits until the transfer has ended (installing or error). */
    int start()
    {
        panel().getStartButton().triggerClick();
        const bool ended = ZarvTest::waitUntil(
            [this] {
                const int state = panel().getState();
                return state == UpdaterInstallComponentBase::installingState
                       || state == UpdaterInstallComponentBase::errorState;
            },
            30000);
        const bool delivered = ZarvTest::deliverPostedMessages();
        return ended && delivered ? panel().getState() : -1;
    }

    /** Waits for the done state and the header lines it posts. */
    bool waitForDone(int timeoutMs)
    {
        const bool done = ZarvTest::waitUntil(
            [this] { return panel().getState() == UpdaterInstallComponentBase::doneState; }, timeoutMs);
        return done && ZarvTest::deliverPostedMessages();
    }

    /** On the Versions screen after a way back: nothing is chosen, so
        neither Select nor Save can fetch anything, and a click on Select
        starts nothing; choosing a row enables both again. */
    void expectNothingChosen(const char* screenshotName)
    {
        ASSERT_TRUE(versions().isShowing());
        EXPECT_EQ(versions().getListBox().getSelectedRow(), -1);
        EXPECT_FALSE(versions().getSelectButton().isEnabled());
        EXPECT_FALSE(versions().getSaveButton().isEnabled());
        if (screenshotName != nullptr)
            screenshot(screenshotName);
        versions().getSelectButton().triggerClick();
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        EXPECT_FALSE(versions().isDownloading());
        EXPECT_TRUE(ZarvTest::getAlertWindows().empty()) << alertsShown();
        versions().getListBox().selectRow(0);
        ZarvTest::pumpMessages(20);
        EXPECT_TRUE(versions().getSelectButton().isEnabled());
        EXPECT_TRUE(versions().getSaveButton().isEnabled());
    }

    /** The bytes in the instrument's updater folder. */
    static juce::int64 bytesWritten(const TestInstrument& instrument)
    {
        juce::int64 total = 0;
        const auto folder = instrument.getStorageFile("/Updater/CurrentUpdater");
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, true))
            total += file.getSize();
        return total;
    }

    /** The files under the instrument's updater folder, by name. */
    static std::map<std::string, std::string> updaterFolder(const TestInstrument& instrument)
    {
        std::map<std::string, std::string> files;
        const auto folder = instrument.getStorageFile("/Updater/CurrentUpdater");
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, true))
        {
            juce::MemoryBlock bytes;
            file.loadFileAsData(bytes);
            files[file.getRelativePathFrom(folder).toStdString()] = asString(bytes);
        }
        return files;
    }

    ZarvTest::LocalHttpServer server;
    ZarvTest::ScopedUpdateSite site { server.url("") };
    std::unique_ptr<TestApplicationRun> run;
    bool screenshots = true;
};

} // namespace

TEST_F(UpdateAcceptanceTest, OneWholeUpdateThenEachFailurePath)
{
    const std::vector<Maker::Entry> payload = { { "firmware.bin", Maker::patternBytes(1 << 20) },
                                                { "boot/loader.bin", "loader" } };
    const auto entries = Maker::validEntries("1.1.0", "TIME_EST 3", payload);
    serve(Maker::zip(entries, 6));
    {
        auto instrument = startInstrument({});
        ASSERT_NE(instrument, nullptr);
        run = std::make_unique<TestApplicationRun>(true);
        EXPECT_FALSE(run->context().getBoolPreference(ApplicationContext::enableAutomaticVersionCheckKey, true))
            << "no automatic check for a new version of the program";
        ASSERT_NO_FATAL_FAILURE(chooseInstrument());

        auto& header = main().getHeader();
        EXPECT_EQ(headerLine(header.getDeviceLine()), "Device: Zarv morphline 1");
        EXPECT_EQ(headerLine(header.getCurrentVersionLine()), "Current version: 1.0.0");
        const auto& items = versions().getVersionModel().getItems();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].version, "1.1.0");
        EXPECT_EQ(items[1].version, "Previously saved file");
        auto* row = dynamic_cast<VersionSelectionDownloaderComponent::VersionRowComponent*>(
            versions().getListBox().getComponentForRowNumber(0));
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->getLink().isVisible());
        EXPECT_EQ(row->getLink().getButtonText(), "Release notes");

        const auto message = TextRecorder::attach(panel().getMessageLabel());
        const auto line2 = TextRecorder::attach(panel().getMessageLine2());
        ASSERT_EQ(chooseVersion(), UpdaterInstallComponentBase::readyState) << panel().getMessageLabel().getText();
        EXPECT_EQ(headerLine(header.getVersionToInstallLine()), "Version to install: 1.1.0");
        EXPECT_EQ(panel().getMessageLabel().getText(), "Press Start to begin install.");
        screenshot("Update-4-Ready.png");

        ASSERT_EQ(start(), UpdaterInstallComponentBase::installingState) << panel().getMessageLabel().getText();
        EXPECT_EQ(panel().getMessageLabel().getText(), "Installing update. Do not power off.");
        EXPECT_EQ(panel().getMessageLine2().getText(), "Screen may go black for a few seconds.");
        EXPECT_TRUE(panel().getMessageLine2().isVisible());
        screenshot("Update-5-Installing.png");

        // The instrument's updater folder holds the listed files under their
        // names and install.info, byte for byte; its own check passed, or the
        // update would not have started.
        EXPECT_TRUE(instrument->waitForEvents("system-update", 1));
        const std::map<std::string, std::string> expected = { { "install.info", entries[1].bytes },
                                                              { "firmware.bin", payload[0].bytes },
                                                              { "loader.bin", payload[1].bytes } };
        EXPECT_TRUE(updaterFolder(*instrument) == expected);

        // The instrument restarts; discovery lists it again and the program
        // reconnects by itself.
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run->context().isConnected(); }, 15000));
        ASSERT_TRUE(waitForDone(30000)) << "reconnected before the install timer";
        EXPECT_TRUE(run->context().isConnected());
        EXPECT_EQ(panel().getMessageLabel().getText(), "Update complete!");
        EXPECT_EQ(panel().getProgressBar().getProgress(), 1.0);
        EXPECT_EQ(headerLine(header.getCurrentVersionLine()), "Current version: 1.1.0");
        EXPECT_EQ(panel().getCancelButton().getButtonText(), "Done");
        EXPECT_TRUE(panel().getCancelButton().isShowing());
        screenshot("Update-6-Done.png");
        EXPECT_TRUE(inOrder(message->texts, { "Validating files...", "Press Start to begin install.",
                                              "Transferring files...", "Installing update. Do not power off.",
                                              "Update complete!" }))
            << describe(message->texts);
        EXPECT_TRUE(inOrder(line2->texts, { "Screen may go black for a few seconds." })) << describe(line2->texts);

        panel().getCancelButton().triggerClick();
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return main().getDeviceList().isShowing(); }, 15000));
        // The close of the connection is reported in a posted message.
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        EXPECT_FALSE(run->context().isConnected());
        EXPECT_EQ(headerLine(header.getDeviceLine()), "");
        EXPECT_EQ(headerLine(header.getCurrentVersionLine()), "");
        EXPECT_EQ(headerLine(header.getVersionToInstallLine()), "");
        EXPECT_TRUE(run->alerts().alerts.empty());

        // Back to the versions after Done, and after Back with a row chosen.
        screenshots = false;
        for (const char* way : {"after Done", "after Back"})
        {
            SCOPED_TRACE(way);
            ASSERT_NO_FATAL_FAILURE(chooseInstrument());
            ASSERT_NO_FATAL_FAILURE(expectNothingChosen(nullptr));
            versions().getBackButton().triggerClick();
            ASSERT_TRUE(ZarvTest::waitUntil([this] { return main().getDeviceList().isShowing(); }, 15000));
            ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        }
        stopInstrument(instrument);
        run.reset();
    }

    // The failure paths, each with an instrument and a program of its own.
    auto badChecksum = entries;
    badChecksum[1].bytes = "VERSION 1.1.0\nTIME_EST 3\n" + Maker::checksumLine("firmware.bin", "other bytes") + "\n"
                           + Maker::checksumLine("loader.bin", "loader") + "\n";
    enum class FailsAt
    {
        validation,
        start,
        result
    };
    const struct
    {
        const char* name;
        std::vector<Maker::Entry> image;
        std::vector<std::string> arguments;
        FailsAt failsAt;
        const char* message;
        const char* line2;
    } failures[] = {
        {"an altered checksum",
         badChecksum,
         {},
         FailsAt::validation,
         "Failed validation: Failed checksum verification for: firmware.bin",
         ""},
        {"too little free space",
         entries,
         {"--free-space", "1000000"},
         FailsAt::start,
         "Not enough available storage space on device. For tips to free space, see manual.",
         ""},
        {"another version after the restart",
         entries,
         {"--version-after-update", "1.0.9"},
         FailsAt::result,
         "Update not successful. Version mismatch detected.",
         ""},
        {"never back",
         Maker::validEntries("1.1.0", "TIME_EST 2", payload),
         {"--never-return"},
         FailsAt::result,
         "Unable to confirm that update completed successfully",
         "Please turn off the morphline and turn it back on again."},
    };
    screenshots = false;
    for (const auto& failure : failures)
    {
        SCOPED_TRACE(failure.name);
        serve(Maker::zip(failure.image));
        auto instrument = startInstrument(failure.arguments);
        ASSERT_NE(instrument, nullptr);
        run = std::make_unique<TestApplicationRun>(true);
        ASSERT_NO_FATAL_FAILURE(chooseInstrument());
        const int validated = chooseVersion();
        if (failure.failsAt == FailsAt::validation)
        {
            // Nothing was written to the instrument.
            EXPECT_EQ(validated, UpdaterInstallComponentBase::errorState);
            EXPECT_TRUE(updaterFolder(*instrument).empty());
            EXPECT_EQ(instrument->countEvents("system-update"), 0);
            // The checksum pass read every byte: the bar is reset, not left
            // full beside the failure.
            EXPECT_EQ(panel().getProgressBar().getProgress(), 0.0);
            screenshot("Update-Failed-Checksum.png");
        }
        else
        {
            ASSERT_EQ(validated, UpdaterInstallComponentBase::readyState)
                << panel().getMessageLabel().getText() << " " << alertsShown();
            const int started = start();
            if (failure.failsAt == FailsAt::start)
            {
                EXPECT_EQ(started, UpdaterInstallComponentBase::errorState);
                EXPECT_EQ(panel().getProgressBar().getProgress(), 0.0);
            }
            else
            {
                ASSERT_EQ(started, UpdaterInstallComponentBase::installingState);
                // A wait without the instrument ends with the install timer:
                // the estimate and 22 s.
                ASSERT_TRUE(waitForDone(60000));
                // Only a confirmed update leaves the bar full.
                EXPECT_EQ(panel().getProgressBar().getProgress(),
                          panel().getMessageLabel().getText() == "Update complete!" ? 1.0 : 0.0);
            }
        }
        EXPECT_EQ(panel().getMessageLabel().getText(), failure.message);
        EXPECT_EQ(panel().getMessageLine2().isVisible() ? panel().getMessageLine2().getText() : juce::String(),
                  failure.line2);
        panel().getCancelButton().triggerClick();
        EXPECT_TRUE(ZarvTest::waitUntil([this] { return main().getDeviceList().isShowing(); }, 15000));
        if (failure.failsAt == FailsAt::validation)
        {
            // The same device again: its versions, none chosen.
            ASSERT_TRUE(ZarvTest::deliverPostedMessages());
            ASSERT_NO_FATAL_FAILURE(chooseInstrument());
            ASSERT_NO_FATAL_FAILURE(expectNothingChosen("Versions-After-Cancel.png"));
        }
        stopInstrument(instrument);
        run.reset();
    }
}

TEST_F(UpdateAcceptanceTest, ALostConnectionDuringTheUpdateIsReported)
{
    const struct
    {
        const char* name;
        std::size_t payloadBytes;
        std::vector<std::string> arguments;
        /** Waits until the instrument is in the step that the loss ends. */
        std::function<bool(TestInstrument&)> reachStep;
        const char* message;
        const char* screenshot;
        bool hang;
    } cases[] = {
        // A payload large enough that its transfer takes many requests.
        { "killed while transferring files", 32 << 20, {},
          [](TestInstrument& instrument) {
              const auto firmware = instrument.getStorageFile("/Updater/CurrentUpdater/firmware.bin");
              return ZarvTest::waitUntil([&firmware] { return firmware.getSize() > 0; }, 30000);
          },
          "Connection to Zarv morphline 1 was lost while transferring files. The update was not installed.",
          "LostConnection-Transfer-Box.png", false },
        { "hung before it answers the start of the installation", 1 << 20, { "--update-reply-delay-ms", "60000" },
          [](TestInstrument& instrument) {
              return ZarvTest::waitUntil([&instrument] { return instrument.countEvents("system-update") > 0; }, 60000);
          },
          "Connection to Zarv morphline 1 was lost while starting the installation. "
          "The update may not have been installed.",
          nullptr, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<Maker::Entry> payload = { { "firmware.bin", Maker::patternBytes(c.payloadBytes) } };
        serve(Maker::zip(Maker::validEntries("1.1.0", "TIME_EST 3", payload)));
        auto instrument = startInstrument(c.arguments);
        ASSERT_NE(instrument, nullptr);
        run = std::make_unique<TestApplicationRun>(true);
        ASSERT_NO_FATAL_FAILURE(chooseInstrument());
        const auto message = TextRecorder::attach(panel().getMessageLabel());
        ASSERT_EQ(chooseVersion(), UpdaterInstallComponentBase::readyState) << panel().getMessageLabel().getText();

        const int passes = panel().getThread()->getCompletedPasses();
        panel().getStartButton().triggerClick();
        ASSERT_TRUE(c.reachStep(*instrument)) << panel().getMessageLabel().getText();
        EXPECT_EQ(panel().getState(), UpdaterInstallComponentBase::transferringState);
        EXPECT_TRUE(run->alerts().alerts.empty()) << alertsShown();
        if (c.hang)
            instrument->freeze();
        else
            instrument->kill();

        // The box names the device and the step; then the device list shows.
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return ! run->alerts().alerts.empty(); }, 30000));
        const auto alert = run->alerts().alerts.front();
        EXPECT_EQ(alert.title, "Connection Lost");
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.icon, juce::MessageBoxIconType::WarningIcon);
        ASSERT_TRUE(ZarvTest::waitUntil([this] { return main().getDeviceList().isShowing(); }, 15000));
        EXPECT_TRUE(ZarvTest::waitUntil([] { return ! ZarvTest::getAlertWindows().empty(); }, 10000));
        if (c.screenshot != nullptr)
            saveAlertScreenshot(c.screenshot);
        // The worker's pass ends; nothing follows an installation.
        ASSERT_TRUE(ZarvTest::waitUntil([&] { return panel().getThread()->getCompletedPasses() > passes; }, 40000));
        ASSERT_TRUE(ZarvTest::deliverPostedMessages());
        EXPECT_EQ(run->alerts().alerts.size(), 1u) << alertsShown();
        EXPECT_NE(panel().getState(), UpdaterInstallComponentBase::installingState);
        EXPECT_NE(panel().getState(), UpdaterInstallComponentBase::doneState);
        EXPECT_FALSE(panel().isVisible());
        EXPECT_EQ(std::find(message->texts.begin(), message->texts.end(), "Update complete!"), message->texts.end())
            << describe(message->texts);
        EXPECT_FALSE(run->context().isConnected());
        stopInstrument(instrument);
        run.reset();
    }
}

TEST_F(UpdateAcceptanceTest, TheTransferBarShowsTheBytesTheInstrumentConfirmed)
{
    // An unlisted entry first: it is written too, so the bar counts it.
    constexpr juce::int64 chunk = 131072;
    const std::vector<Maker::Entry> payload = {{"firmware.bin", Maker::patternBytes(16 << 20)}};
    auto entries = Maker::validEntries("1.1.0", "TIME_EST 3", payload);
    entries.insert(entries.begin() + 2, {"extra/readme.bin", Maker::patternBytes(8 << 20)});
    juce::int64 total = 0;
    for (size_t i = 1; i < entries.size(); ++i)
        total += static_cast<juce::int64>(entries[i].bytes.size());
    serve(Maker::zip(entries));

    // The instrument holds back its answer to the start of the installation.
    auto instrument = startInstrument({"--update-reply-delay-ms", "60000"});
    ASSERT_NE(instrument, nullptr);
    run = std::make_unique<TestApplicationRun>(true);
    ASSERT_NO_FATAL_FAILURE(chooseInstrument());
    ASSERT_EQ(chooseVersion(), UpdaterInstallComponentBase::readyState) << panel().getMessageLabel().getText();
    screenshots = false;

    // Two points of the transfer where the worker waits, every write before
    // them answered: the bar shows exactly the bytes the instrument has
    // confirmed, and is not full while any is left.
    const auto installInfoBytes = static_cast<juce::int64>(entries[1].bytes.size());
    ZarvTest::ScopedWritePauses pauses(panel());
    const struct
    {
        const char* name;
        ZarvTest::ScopedWritePauses::Pause& pause;
        juce::int64 confirmed;
    } points[] = {
        {"in the unlisted entry", pauses.add("readme.bin", 24 * chunk), installInfoBytes + 24 * chunk},
        {"in the last entry", pauses.add("firmware.bin", 80 * chunk), installInfoBytes + (8 << 20) + 80 * chunk},
    };
    panel().getStartButton().triggerClick();
    ASSERT_TRUE(ZarvTest::deliverPostedMessages());
    for (const auto& point : points)
    {
        SCOPED_TRACE(point.name);
        ASSERT_TRUE(point.pause.waitUntilReached(60000));
        const auto file = instrument->getStorageFile("/Updater/CurrentUpdater/" + point.pause.fileName.toStdString());
        EXPECT_EQ(file.getSize(), point.pause.offset);
        EXPECT_EQ(bytesWritten(*instrument), point.confirmed);
        const auto share = static_cast<float>(static_cast<double>(point.confirmed) / static_cast<double>(total));
        EXPECT_EQ(static_cast<float>(panel().getProgressBar().getProgress()), share);
        EXPECT_LT(panel().getProgressBar().getProgress(), 1.0);
        point.pause.release();
    }

    // Every write answered, the start of the installation not yet: full.
    ASSERT_TRUE(instrument->waitForEvents("system-update", 1, 60000));
    EXPECT_EQ(bytesWritten(*instrument), total);
    EXPECT_EQ(panel().getProgressBar().getProgress(), 1.0);
    EXPECT_EQ(panel().getState(), UpdaterInstallComponentBase::transferringState);

    // The instrument is lost here: the box, then the devices. The same device
    // back again shows its versions with none chosen.
    instrument->kill();
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return !run->alerts().alerts.empty(); }, 30000));
    EXPECT_EQ(run->alerts().alerts.front().title, "Connection Lost");
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return main().getDeviceList().isShowing(); }, 15000));
    ZarvTest::dismissAlertWindows();
    stopInstrument(instrument);
    serve(Maker::zip(Maker::validEntries("1.1.0", "TIME_EST 3", payload)));
    instrument = startInstrument({});
    ASSERT_NE(instrument, nullptr);
    ASSERT_NO_FATAL_FAILURE(chooseInstrument());
    ASSERT_NO_FATAL_FAILURE(expectNothingChosen("Versions-After-Connection-Lost.png"));
    stopInstrument(instrument);
    run.reset();
}
