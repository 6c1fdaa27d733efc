/*
 * Runs the updater application inside a test process and gives it simulated instruments to talk
 * to, each a simulator process serving the fixed device port at a loopback address. A run prepares
 * preferences, starts the application and then swaps in a look and feel that records alert boxes.
 * Connecting and waiting go through waitUntil, which polls a condition until it holds or its time
 * runs out. An instrument has to be started before its events or storage can be asked for, and a
 * run tears down in a fixed order: boxes, application, toolkit.
 */
#include "InstrumentAppSupport.h"

#include "MainWindow.h"
#include "Utility/DeletedAtShutdown.h"
#include "WebAddresses.h"

#include <gtest/gtest.h>

#include <Poco/Net/StreamSocket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ZarvTest
{
namespace
{

// Lets the owner's flag force the answer to "yes"; while the flag is false, the real component
// decides. The owner is held by reference and read at each call, so a test can flip the flag at
// any moment, and the owner has to outlive this component.
class TestMainComponent : public Calypter::Common::SystemUpdaterMainComponent
{
public:
    TestMainComponent(Calypter::Common::ApplicationContext& context, TestApplication& owner)
        : SystemUpdaterMainComponent(context), application(owner)
    {
    }

    bool isWaitingForDeviceRestart() override
    {
        return application.forceWaitingForRestart || SystemUpdaterMainComponent::isWaitingForDeviceRestart();
    }

private:
    TestApplication& application;
};

} // namespace

std::string uniqueLoopbackAddress()
{
    // The low 23 bits of the process id fill the last three octets, and Linux process ids fit in
    // 22, so two live processes get different addresses. Adding 1 to the second octet keeps it
    // between 1 and 128, which rules out 127.0.0.1. Process 70000 (0x11170) gets 127.2.17.112.
    const auto pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(1 + ((pid >> 16) & 0x7f)) + "." + std::to_string((pid >> 8) & 0xff) + "."
           + std::to_string(pid & 0xff);
}

::testing::AssertionResult devicePortIsFree(const std::string& address)
{
    const int port = Calypter::Common::ClientApplicationBase::devicePort;
    sockaddr_in socketAddress = {};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton answers 1 just for a well-formed dotted address, so a host name fails here, before
    // there is a descriptor to close.
    if (::inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1)
        return ::testing::AssertionFailure() << "not an IPv4 address: " << address;

    // As the server binds: with SO_REUSEADDR, so that only a live socket
    // counts, not one of an earlier run that is still closing.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ::testing::AssertionFailure() << "no socket: " << std::strerror(errno);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A bind without listen is enough to learn whether the port is taken, and closing the socket
    // gives the port back for the simulator. The answer holds for this moment: another program may
    // still take the port afterwards.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) == 0;
    // Saved before close, which may overwrite errno. The value has a meaning only when bind
    // failed.
    const int error = errno;
    ::close(fd);
    if (bound)
        return ::testing::AssertionSuccess();
    if (error == EADDRINUSE)
        return ::testing::AssertionFailure() << "port " << port << " at " << address
                                             << " is held by another program (a listener on the wildcard address?)";
    return ::testing::AssertionFailure() << "port " << port << " at " << address
                                         << " cannot be bound: " << std::strerror(error);
}

juce::AlertWindow* AlertRecorder::createAlertWindow(const juce::String& title, const juce::String& message,
                                                    const juce::String& button1, const juce::String& button2,
                                                    const juce::String& button3, juce::MessageBoxIconType iconType,
                                                    int numButtons, juce::Component* associatedComponent)
{
    // Recorded before the base builds the box, so a test can read the entry while the box is still
    // open. Of the button texts the first alone is kept; numButtons tells how many there are.
    alerts.push_back({ title, message, iconType, button1, numButtons });
    return UpdaterLookAndFeel::createAlertWindow(title, message, button1, button2, button3, iconType, numButtons,
                                                 associatedComponent);
}

TestApplication::TestApplication(bool withDiscovery)
    : InProcessApplication(std::make_unique<Calypter::Common::SystemUpdaterApplicationContext>()),
      discoveryWanted(withDiscovery)
{
}

juce::Component* TestApplication::createMainComponent()
{
    return new TestMainComponent(getContext(), *this);
}

void TestApplication::startDiscovery()
{
    if (discoveryWanted)
        SystemUpdaterApplication::startDiscovery();
}

TestApplicationRun::TestApplicationRun(bool withDiscovery, const juce::String& languageTag)
    : gui(std::make_unique<juce::ScopedJuceInitialiser_GUI>()), language(languageTag)
{
    {
        // The block destroys this PropertiesFile before the application exists, so the setting is
        // on disk when the application starts and two objects do not hold the same file at once.
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile preferences(home.getPreferencesFile(), options);
        preferences.setValue(Calypter::Common::ApplicationContext::enableAutomaticVersionCheckKey, false);
        preferences.saveIfNeeded();
    }
    application = std::make_unique<TestApplication>(withDiscovery);
    application->initialise({});
    auto alertRecorder = std::make_unique<AlertRecorder>();
    // The plain pointer is taken before the move hands the recorder to the context, and it is good
    // for as long as the context keeps that look and feel. Boxes built during initialise are not
    // in the list, since the recorder did not exist then.
    recorder = alertRecorder.get();
    application->getContext().setLookAndFeel(std::move(alertRecorder),
                                             Calypter::Common::CommonLookAndFeel::getRobotoFont());
}

TestApplicationRun::~TestApplicationRun()
{
    // Closing boxes needs the message loop, and the application needs the toolkit, so gui goes
    // last. Resetting it here rather than leaving it to member destruction also ends the toolkit
    // while the temporary home and the language are still in place.
    closeAlerts();
    application->shutdown();
    application.reset();
    gui.reset();
}

Calypter::Common::SystemUpdaterMainComponent& TestApplicationRun::mainComponent()
{
    return *dynamic_cast<Calypter::Common::SystemUpdaterMainComponent*>(application->getMainComponent());
}

bool TestApplicationRun::connect(const juce::String& host, const juce::String& name)
{
    // A request turned down at once returns without the wait. After that the wait's own answer is
    // dropped: whether it ended early or used up its 60 seconds, the context's state decides.
    if (!app().connectToDevice(host, name))
        return false;
    waitUntil([this] { return !app().isConnecting(); }, 60000);
    return context().isConnected();
}

bool TestApplicationRun::select(const juce::String& name, const juce::String& host)
{
    // Takes the name first and the host second, the reverse of connect. A selection that leads to
    // no connection shows up just in the state read after the wait.
    mainComponent().deviceSelected(name, host);
    waitUntil([this] { return !app().isConnecting(); }, 60000);
    return context().isConnected();
}

void TestApplicationRun::closeAlerts()
{
    // The toolkit deletes a dismissed box in a posted step.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    // EXPECT rather than ASSERT: a box that stays open fails the test, but the destructor calling
    // this still goes on to shut the application down.
    EXPECT_TRUE(waitUntil([] { return getAlertWindows().empty(); }, 10000)) << "the boxes close";
}

bool TestApplicationRun::waitUntilUnlisted(const std::string& serviceName, int timeoutMs)
{
    // The list is read afresh at each poll, and one service of the name, whatever its host, keeps
    // the wait going. An empty list satisfies it at once.
    return waitUntil(
        [this, name = juce::String(serviceName)]
        {
            for (const auto& device : application->getDeviceList())
                if (device.serviceName == name)
                    return false;
            return true;
        },
        timeoutMs);
}

TestInstrument::TestInstrument(Options instrumentOptions)
    : options(std::move(instrumentOptions))
{
}

::testing::AssertionResult TestInstrument::start()
{
    std::vector<std::string> arguments { "--port", std::to_string(Calypter::Common::ClientApplicationBase::devicePort),
                                         "--version", options.version, "--name", options.name };
    if (options.announce)
        arguments.push_back("--announce");
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    // Lets go of an earlier process first. Assignment alone would construct the new one while the
    // old was still held, and both want the same port at the same address.
    process.reset();
    process = std::make_unique<InstrumentTest::SimulatorProcess>(arguments, options.address);
    if (process->port == Calypter::Common::ClientApplicationBase::devicePort)
        return ::testing::AssertionSuccess();

    // The simulator ended without serving: its reason went to stderr. A port
    // held by another program is the one cause outside the test's hands.
    process.reset();
    // Probed after the failed process has been dropped, so that it cannot be taken for the holder
    // itself. If the port turns out free, the general message below is the answer.
    if (auto free = devicePortIsFree(options.address); ! free)
        return free;
    return ::testing::AssertionFailure() << "the simulator did not serve port "
                                         << Calypter::Common::ClientApplicationBase::devicePort << " at "
                                         << options.address << " (its reason is on stderr)";
}

void TestInstrument::stop()
{
    // Like kill, freeze and thaw, this does nothing before start or after a failed start, when
    // process is null. The object stays after stopping, so event queries and getStorageFile still
    // reach it.
    if (process != nullptr)
        process->stop();
}

void TestInstrument::kill()
{
    if (process != nullptr)
        process->kill();
}

void TestInstrument::freeze()
{
    if (process != nullptr)
        process->freeze();
}

void TestInstrument::thaw()
{
    if (process != nullptr)
        process->thaw();
}

int TestInstrument::countEvents(const std::string& name)
{
    return process != nullptr ? process->countEvents(name) : 0;
}

bool TestInstrument::waitForEvents(const std::string& name, int count, int timeoutMs)
{
    return process != nullptr && process->waitForEvents(name, count, timeoutMs);
}

// Waits for one event too many and wants that wait to fail, then compares the total so that too
// few fail as well. With count 2, a third event within 300 ms gives false, and so does a total of
// 1.
bool TestInstrument::noMoreEvents(const std::string& name, int count)
{
    // The simulator reports before it answers, so a late report can only be
    // one still in the pipe.
    return process != nullptr && ! process->waitForEvents(name, count + 1, 300) && process->countEvents(name) == count;
}

juce::File TestInstrument::getStorageFile(const std::string& instrumentPath) const
{
    if (process == nullptr)
        return {};
    // Leading slashes are cut because getChildFile takes an absolute path as it is and would leave
    // the storage folder: "/Updater/a" becomes "Updater/a" below it.
    return juce::File(process->storage.path).getChildFile(instrumentPath.substr(instrumentPath.find_first_not_of('/')));
}

bool TestInstrument::waitUntilServing(int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (juce::Time::getMillisecondCounter() < end)
    {
        // Each attempt uses a new socket with a limit of 200 ms, closed again when the block ends;
        // nothing is sent, so success means that a connection was accepted. The pause after a
        // failure keeps quick refusals from spinning the loop. The calling thread is blocked
        // throughout.
        try
        {
            Poco::Net::StreamSocket socket;
            socket.connect(Poco::Net::SocketAddress(options.address, Calypter::Common::ClientApplicationBase::devicePort),
                           Poco::Timespan(0, 200000));
            return true;
        }
        catch (const Poco::Exception&)
        {
            juce::Thread::sleep(50);
        }
    }
    return false;
}

int waitForPassOutcome(Calypter::Common::UpdaterInstallComponentBase& panel, int passesBefore, int timeoutMs)
{
    // passesBefore has to be read before the pass is started. The counter alone is not enough, as
    // the worker can finish before the panel shows the state it asked for. With passesBefore 1,
    // the wait ends once the counter is 2 or more and both states agree.
    const bool ended = waitUntil(
        [&] {
            return panel.getThread()->getCompletedPasses() > passesBefore && panel.getState() == panel.getPendingState();
        },
        timeoutMs);
    return ended ? panel.getState() : -1;
}

void saveScreenshot(TestApplicationRun& run, const juce::File& file)
{
    auto* window = run.app().getMainWindow();
    // A failed ASSERT leaves just this function; the calling test runs on unless it checks for
    // fatal failures itself.
    ASSERT_NE(window, nullptr);
    saveComponentScreenshot(*window, file);
    EXPECT_GT(file.getSize(), 0);
}

void saveBoxScreenshot(const juce::File& file)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        if (auto* box = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
        {
            file.getParentDirectory().createDirectory();
            // FileOutputStream appends to an existing file, so an older picture would stay at the
            // front and hide the new one.
            file.deleteFile();
            juce::FileOutputStream out(file);
            ASSERT_TRUE(out.openedOk()) << file.getFullPathName();
            juce::PNGImageFormat().writeImageToStream(box->createComponentSnapshot(box->getLocalBounds()), out);
            return;
        }
    }
    ADD_FAILURE() << "no box to show";
}

ScopedUpdateSite::ScopedUpdateSite(const std::string& origin)
{
    // Both settings are static and so shared by the whole process. The destructor sets fixed
    // values instead of restoring what it found, so these scopes must not be nested: the end of an
    // inner one would also end the outer one's effect.
    Calypter::Common::WebAddresses::setOverride(Calypter::Common::WebAddresses::Site::updates, origin);
    Calypter::Common::WebAddresses::setLoopbackHttpAllowed(true);
}

ScopedUpdateSite::~ScopedUpdateSite()
{
    Calypter::Common::WebAddresses::setLoopbackHttpAllowed(false);
    Calypter::Common::WebAddresses::setOverride(Calypter::Common::WebAddresses::Site::updates, {});
}

void FakeServices::add(const std::string& name, const std::string& host)
{
    // The services live on the heap, so the plain pointers in the second list stay good when
    // either vector grows. They are valid for the lifetime of this object, which owns the
    // services.
    services.push_back(std::make_unique<Bonjour::Service>("local.", "_zarv-synth._tcp", name, 50000));
    services.back()->setHost(host);
    pointers.push_back(services.back().get());
}

} // namespace ZarvTest
