#pragma once

#include "AppTestSupport.h"

#include "ApplicationContext.h"
#include "ClientApplicationBase.h"
#include "InstallUpdateComponent.h"
#include "SimulatorProcess.h"
#include "SystemUpdaterApplication.h"
#include "SystemUpdaterApplicationContext.h"
#include "SystemUpdaterMainComponent.h"
#include "UpdaterInstallComponentBase.h"
#include "UpdaterLookAndFeel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ZarvTest
{

/** A loopback address of this process alone (Linux answers all of 127/8), so
    that simulators of tests running side by side can all use port 50000. */
std::string uniqueLoopbackAddress();

/** Whether a server could bind the device port (50000) at the address now;
    the failure says what holds it. On Linux a listener on the wildcard
    address holds the port at every loopback address. */
::testing::AssertionResult devicePortIsFree(const std::string& address);

/** Records every alert box the toolkit builds (title, text, icon, buttons);
    installed as the context's look and feel. */
class AlertRecorder : public Calypter::Common::UpdaterLookAndFeel
{
public:
    struct Alert
    {
        juce::String title;
        juce::String message;
        juce::MessageBoxIconType icon;
        juce::String button;
        int numButtons;
    };

    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;

    std::vector<Alert> alerts;
};

/** The updater application for tests: discovery only when asked for, a main
    component whose wait for a restarting instrument the test may force, and
    an alert recorder. */
class TestApplication : public InProcessApplication<Calypter::Common::SystemUpdaterApplication>
{
public:
    explicit TestApplication(bool withDiscovery);

    juce::Component* createMainComponent() override;

    /** Forces the main component's answer to isWaitingForDeviceRestart. */
    bool forceWaitingForRestart = false;

protected:
    void startDiscovery() override;

private:
    const bool discoveryWanted;
};

/** One application run: GUI support, the application (initialised) and its
    alert recorder; shut down in the destructor after closing every box. Its
    preferences turn the automatic check for a new version of the program
    off, so no run asks the feed. */
class TestApplicationRun
{
public:
    /** language: the display language's tag ("ja-JP" for Japanese). */
    explicit TestApplicationRun(bool withDiscovery = false, const juce::String& language = "en-US");
    ~TestApplicationRun();

    TestApplication& app() { return *application; }
    Calypter::Common::ApplicationContext& context() { return application->getContext(); }
    Calypter::Client& client() { return *application->getContext().getClient(); }
    Calypter::Common::SystemUpdaterMainComponent& mainComponent();
    AlertRecorder& alerts() { return *recorder; }

    /** Closes every box that is open. */
    void closeAlerts();

    /** connectToDevice, then the message loop until its outcome has been
        handled; answers whether the application is connected. */
    bool connect(const juce::String& host, const juce::String& name);
    /** The main component's deviceSelected, then the same wait. */
    bool select(const juce::String& name, const juce::String& host);

    /** Waits until discovery lists no service of the name. An instrument's
        announcement outlives its process by the daemon's goodbye (about a
        second): a test that announced one waits for this before it ends, so
        that the next test's listing never holds it. */
    bool waitUntilUnlisted(const std::string& serviceName, int timeoutMs = 20000);

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    TemporaryHome home;
    ScopedLanguage language;
    std::unique_ptr<TestApplication> application;
    AlertRecorder* recorder = nullptr;
};

/** How a TestInstrument runs. */
struct TestInstrumentOptions
{
    std::string version = "1.0.0";
    std::string address = uniqueLoopbackAddress();
    std::string name = "Zarv morphline Simulator";
    bool announce = false;
    /** More simulator arguments ("--refuse", "--free-space", ...). */
    std::vector<std::string> arguments;
};

/** A simulated instrument (a simulator process) on port 50000 of an address
    of its own. */
class TestInstrument
{
public:
    using Options = TestInstrumentOptions;

    explicit TestInstrument(Options options = Options());
    /** Starts the process; a failure when it did not serve, saying why when
        another program holds the port. */
    ::testing::AssertionResult start();
    /** Ends the process (SIGTERM): its server closes. */
    void stop();
    /** Ends the process at once (SIGKILL), as a power cut would. */
    void kill();
    /** Leaves the process hung: connected, silent. */
    void freeze();
    /** Lets a frozen process go on. */
    void thaw();

    const std::string& getAddress() const { return options.address; }
    /** The local folder behind a path of the instrument ("/Updater/..."). */
    juce::File getStorageFile(const std::string& instrumentPath) const;
    /** Waits until the instrument answers connections on port 50000 again. */
    bool waitUntilServing(int timeoutMs = 20000) const;
    /** Reports of the running process ("client-add", "date-time"). */
    int countEvents(const std::string& name);
    bool waitForEvents(const std::string& name, int count, int timeoutMs = 10000);
    /** True when no further event of the name arrives within a short while. */
    bool noMoreEvents(const std::string& name, int count);

private:
    const Options options;
    std::unique_ptr<InstrumentTest::SimulatorProcess> process;
};

/** Pauses of the install panel's transfer for one test: each holds the
    worker before the write at an offset of a file, every earlier write
    answered. All are released when this goes, so that no failed check leaves
    the worker held. */
class ScopedWritePauses
{
public:
    using Pause = Calypter::Common::InstallUpdateComponent::WritePause;

    explicit ScopedWritePauses(Calypter::Common::InstallUpdateComponent& panel) : panel(panel) {}
    ~ScopedWritePauses()
    {
        for (auto& pause : pauses)
            pause->release();
    }

    /** A pause for the next transfers of the panel. */
    Pause& add(const juce::String& fileName, juce::int64 offset)
    {
        pauses.push_back(std::make_shared<Pause>(fileName, offset));
        panel.getSystemUpdateThread().addWritePause(pauses.back());
        return *pauses.back();
    }

private:
    Calypter::Common::InstallUpdateComponent& panel;
    std::vector<std::shared_ptr<Pause>> pauses;
};

/** Waits until the panel's worker has ended a pass begun after passesBefore
    and the panel shows the state it asked for; answers that state, or -1. */
int waitForPassOutcome(Calypter::Common::UpdaterInstallComponentBase& panel, int passesBefore,
                       int timeoutMs = 20000);

/** Writes a snapshot of the run's main window as a PNG file. */
void saveScreenshot(TestApplicationRun& run, const juce::File& file);
/** Writes a snapshot of the first open box as a PNG file; a failure without
    one. */
void saveBoxScreenshot(const juce::File& file);

/** The update site on a local server (an origin such as
    "http://127.0.0.1:8080"), with listed loopback addresses allowed, for the
    scope. */
class ScopedUpdateSite
{
public:
    explicit ScopedUpdateSite(const std::string& origin);
    ~ScopedUpdateSite();
};

/** Services as discovery reports them, made without DNS-SD. */
class FakeServices
{
public:
    /** An empty host makes a service without host name. */
    void add(const std::string& name, const std::string& host);
    const std::vector<Bonjour::Service*>& list() const { return pointers; }

private:
    std::vector<std::unique_ptr<Bonjour::Service>> services;
    std::vector<Bonjour::Service*> pointers;
};

} // namespace ZarvTest
