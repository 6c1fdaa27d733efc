// A client whose instrument dies on loopback (127.0.0.1:50000, a port of the
// ephemeral range): none of its sockets connects again by itself, neither to
// itself (TCP simultaneous open) nor to the next instrument on that port.
#include "SimulatorProcess.h"
#include "VKMClient.h"

#include "../support/WaitFor.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace InstrumentTest;

namespace
{

constexpr int instrumentPort = 50000; // and the notification port above it
const std::string address = "127.0.0.1";

/** Inodes of the sockets this process holds open. */
std::set<std::string> socketInodes()
{
    std::set<std::string> inodes;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return inodes;
    while (const dirent* entry = ::readdir(fds))
    {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
        const std::string link(target, length > 0 ? static_cast<size_t>(length) : 0);
        if (link.compare(0, 8, "socket:[") == 0 && link.back() == ']')
            inodes.insert(link.substr(8, link.size() - 9));
    }
    ::closedir(fds);
    return inodes;
}

int portOf(const std::string& hexAddress)
{
    return static_cast<int>(std::stoul(hexAddress.substr(hexAddress.find(':') + 1), nullptr, 16));
}

/** The TCP sockets of this process from or to the instrument's ports
    (/proc/self/net/tcp and tcp6), as "port L -> port R (state S)": those
    being opened or open (SYN_SENT, SYN_RECV, ESTABLISHED), or of any state. */
std::vector<std::string> connectionsToTheInstrumentPorts(bool liveOnly)
{
    const std::set<std::string> mine = socketInodes();
    std::vector<std::string> found;
    for (const char* table : { "/proc/self/net/tcp", "/proc/self/net/tcp6" })
    {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            if (mine.count(inode) == 0)
                continue;
            if (liveOnly && state != "01" && state != "02" && state != "03")
                continue; // one that the peer closed and this side is closing
            for (const int port : { portOf(local), portOf(remote) })
                if (port == instrumentPort || port == instrumentPort + 1)
                {
                    found.push_back("port " + std::to_string(portOf(local)) + " -> port " + std::to_string(portOf(remote))
                                    + " (state " + state + ")");
                    break;
                }
        }
    }
    return found;
}

std::string describe(const std::vector<std::string>& connections)
{
    std::string text;
    for (const auto& connection : connections)
        text += "\n  " + connection;
    return text;
}

/** Watches for the whole period: the first connection being opened or open
    that it sees, else those of any state still there at its end. */
std::vector<std::string> connectionsWithin(std::chrono::milliseconds period)
{
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end)
    {
        auto found = connectionsToTheInstrumentPorts(true);
        if (!found.empty())
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return connectionsToTheInstrumentPorts(false);
}

std::unique_ptr<SimulatorProcess> startInstrument()
{
    return std::make_unique<SimulatorProcess>(
        std::vector<std::string> { "--port", std::to_string(instrumentPort) }, address);
}

} // namespace

TEST(LinkLoss, AClientWhoseInstrumentDiedHoldsNoConnectionToItsPortAndConnectsOnlyWhenAsked)
{
    auto instrument = startInstrument();
    ASSERT_EQ(instrumentPort, instrument->port) << instrument->failure;

    VKMClient client; // the updater's supervision timing
    client.requestTimeoutMs = 10000;
    ASSERT_EQ(Client::connected, client.connect("Zarv System Updater", "1.0.3", address, instrumentPort, ""));
    ASSERT_FALSE(connectionsToTheInstrumentPorts(true).empty()) << "the check sees the client's connections";

    instrument->kill();
    auto seen = connectionsWithin(std::chrono::seconds(5));
    EXPECT_TRUE(seen.empty()) << "after the instrument died:" << describe(seen);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !client.isConnected(); }, 20000)) << "the lost link is noticed";

    // The port is free at once; the client stays away from the new instrument...
    instrument = startInstrument();
    ASSERT_EQ(instrumentPort, instrument->port) << instrument->failure;
    seen = connectionsWithin(std::chrono::seconds(2));
    EXPECT_TRUE(seen.empty()) << "beside a new instrument:" << describe(seen);

    // ...until its owner connects again.
    EXPECT_EQ(Client::connected, client.connect("Zarv System Updater", "1.0.3", address, instrumentPort, ""));
    client.disconnect();
}
