// The instrument's server, as a process of its own, against raw ZeroMQ and
// TCP peers that flood it, never read their replies or send frames of
// absurd sizes: its memory stays bounded and another client is answered
// within the normal request time-out meanwhile.
#include "InstrumentTestSupport.h"
#include "SimulatorProcess.h"

#include "rpcz/proto/rpcz.pb.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace InstrumentTest;
namespace pb = ZarvProtocolMessage;

namespace
{

/** The client's normal request time-out. */
constexpr int requestTimeoutMs = 5000;
constexpr std::int64_t MiB = 1024;  // in KiB, as /proc reports

/** Under AddressSanitizer freed memory waits in a quarantine (256 MiB by
    default) before it is reused; a small one keeps resident memory
    comparable with a normal build. No effect on other builds. */
Poco::Process::Env smallQuarantine()
{
    const char* existing = std::getenv("ASAN_OPTIONS");
    return {{"ASAN_OPTIONS", std::string(existing != nullptr ? existing : "") + ":quarantine_size_mb=16"}};
}

std::string le64(std::uint64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

/** A DEALER peer that speaks the wire protocol frame by frame and, unless
    told to, never reads: it takes in at most one reply and a few KiB. */
class RawPeer
{
public:
    explicit RawPeer(int port) : socket(context, zmq::socket_type::dealer), events(context, zmq::socket_type::pair)
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvhwm, 1);
        socket.set(zmq::sockopt::rcvbuf, 4096);
        socket.set(zmq::sockopt::reconnect_ivl, -1);
        if (zmq_socket_monitor(socket.handle(), "inproc://raw-peer-events", ZMQ_EVENT_DISCONNECTED) != 0)
            throw zmq::error_t();
        events.connect("inproc://raw-peer-events");
        socket.connect("tcp://127.0.0.1:" + std::to_string(port));
    }

    /** Whether the server closed the connection within waitMs. */
    bool waitForDisconnect(int waitMs)
    {
        zmq::pollitem_t item{static_cast<void*>(events), 0, ZMQ_POLLIN, 0};
        return zmq::poll(&item, 1, std::chrono::milliseconds(waitMs)) == 1;
    }

    void send(std::uint64_t eventId, const std::string& service, const std::string& method,
              const google::protobuf::Message& body)
    {
        rpcz::rpc_request_header header;
        header.set_service(service);
        header.set_method(method);
        const std::string frames[] = {std::string(), le64(eventId), header.SerializeAsString(),
                                      body.SerializeAsString()};
        for (int i = 0; i < 4; ++i)
            socket.send(zmq::buffer(frames[i]), i < 3 ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }

    /** Reads replies until the one with the event id; false when none came
        within waitMs. */
    bool readUntil(std::uint64_t eventId, int waitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            zmq::pollitem_t item{static_cast<void*>(socket), 0, ZMQ_POLLIN, 0};
            if (left.count() <= 0 || zmq::poll(&item, 1, left) <= 0)
                return false;
            std::vector<zmq::message_t> reply;
            do
            {
                reply.emplace_back();
                (void) socket.recv(reply.back());
            } while (reply.back().more());
            if (reply.size() == 4 && reply[1].to_string() == le64(eventId))
                return true;
        }
    }

private:
    zmq::context_t context;
    zmq::socket_t socket;
    zmq::socket_t events;
};

/** The simulator's answer to IdentifyServer within the normal time-out. */
bool identifies(StubConnection& client)
{
    try
    {
        pb::ClientIdentifyServerResponse identity;
        client.client().IdentifyServer(pb::ClientIdentifyServerRequest(), &identity, requestTimeoutMs);
        return identity.result() == pb::RESULT_OK && identity.product_name() == "Zarv morphline";
    }
    catch (const std::exception&)
    {
        return false;
    }
}

/** Lets the peer read until the server has dealt with everything it sent:
    a GetRootPath request is answered after them (retried while the peer is
    answered BUSY, its queue at the server full). */
bool drain(RawPeer& peer)
{
    for (std::uint64_t attempt = 1; attempt <= 20; ++attempt)
        if (peer.send(0xd4a1000000000000ULL + attempt, "FileSystemService", "GetRootPath", pb::GetRootPathRequest()),
            peer.readUntil(0xd4a1000000000000ULL + attempt, 3000))
            return true;
    return false;
}

} // namespace

TEST(HostilePeer, UnreadRepliesOfLargeReadsKeepTheServersMemoryBoundedAndOthersAreAnswered)
{
    SimulatorProcess simulator({}, "127.0.0.1", smallQuarantine());
    ASSERT_NE(0, simulator.port);
    // A 100 MB file that takes no disk space.
    const std::string big = simulator.storage.write("Internal/big.bin", "");
    ASSERT_EQ(0, ::truncate(big.c_str(), 100000000));

    StubConnection client(simulator.port, requestTimeoutMs, requestTimeoutMs);
    ASSERT_TRUE(identifies(client));
    const std::int64_t baselineKiB = simulator.statusKiB("VmRSS");
    ASSERT_GT(baselineKiB, 0);

    RawPeer peer(simulator.port);
    std::uint64_t id = 0;
    // Twenty reads of the whole file, then a hundred of the largest length a
    // read may ask for, none of their replies read.
    pb::ReadFileRequest read;
    read.set_file_path("/Internal/big.bin");
    read.set_read_bytes(100000000);
    for (int i = 0; i < 20; ++i)
        peer.send(++id, "FileSystemService", "ReadFile", read);
    const std::uint64_t chunk = std::uint64_t(4) << 20;
    read.set_read_bytes(chunk);
    for (int i = 0; i < 100; ++i)
    {
        read.set_file_offset_bytes((i % 20) * chunk);
        peer.send(++id, "FileSystemService", "ReadFile", read);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(identifies(client)) << "call " << i << " while the replies pile up";

    ASSERT_TRUE(drain(peer));
    // The replies queued for one peer (32 of at most 4 MiB, and those held
    // in its 16 places in flight), the reads being served and the
    // allocator's slack; unbounded, the reads above would take more than 2 GB.
    const std::int64_t boundKiB = 256 * MiB;
    const std::int64_t grownKiB = simulator.statusKiB("VmHWM") - baselineKiB;
    std::printf("peak resident memory above the start: %lld KiB (bound %lld KiB)\n",
                static_cast<long long>(grownKiB), static_cast<long long>(boundKiB));
    EXPECT_LE(grownKiB, boundKiB);
    EXPECT_TRUE(identifies(client));
}

TEST(HostilePeer, AFloodOfRequestsThatAreNeverReadDoesNotStarveAnotherClient)
{
    SimulatorProcess simulator({}, "127.0.0.1", smallQuarantine());
    ASSERT_NE(0, simulator.port);
    for (int i = 0; i < 20; ++i)
        simulator.storage.write("Internal/file" + std::to_string(i) + ".txt", "some contents");
    StubConnection client(simulator.port, requestTimeoutMs, requestTimeoutMs);
    pb::GetFileListRequest ownList;
    ownList.set_folder_path("/Internal");
    pb::GetFileListResponse before;
    client.files().GetFileList(ownList, &before, requestTimeoutMs);
    ASSERT_GE(before.file_node_size(), 20);

    RawPeer flooder(simulator.port);
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        pb::GetFileListRequest list;
        list.set_folder_path("/");
        list.set_recurse_directories(true);
        for (int i = 0; i < 200000; ++i)
        {
            flooder.send(static_cast<std::uint64_t>(i) + 1, "FileSystemService", "GetFileList", list);
            ++sent;
        }
        flooding = false;
    });

    int answered = 0;
    int failed = 0;
    // Calls throughout the flood (at least a few, also once it has ended).
    while (flooding.load() || answered + failed < 10)
    {
        if (identifies(client))
            ++answered;
        else
            ++failed;
        pb::GetFileListResponse files;
        try
        {
            client.files().GetFileList(ownList, &files, requestTimeoutMs);
            if (files.file_node_size() == before.file_node_size())
                ++answered;
            else
                ++failed;
        }
        catch (const std::exception&)
        {
            ++failed;
        }
    }
    flood.join();
    EXPECT_EQ(200000, sent.load());
    EXPECT_EQ(0, failed) << answered << " calls answered";
    std::printf("%d calls of another client answered during a flood of %d requests\n", answered, sent.load());
    EXPECT_TRUE(simulator.isRunning());
}

namespace
{

/** Sends bytes on a plain TCP connection to the port; the connection stays
    open until the returned descriptor is closed. */
int sendRaw(int port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "cannot send to port " << port;
    return fd;
}

/** Whether the server closed the connection (within waitMs). */
bool closedByServer(int fd, int waitMs)
{
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
    {
    }
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

} // namespace

TEST(HostilePeer, HugeFramesAreRefusedWithoutAllocatingThemAndOthersAreAnswered)
{
    SimulatorProcess simulator({}, "127.0.0.1", smallQuarantine());
    ASSERT_NE(0, simulator.port);
    StubConnection client(simulator.port, requestTimeoutMs, requestTimeoutMs);
    ASSERT_TRUE(identifies(client));
    const std::int64_t baselineKiB = simulator.statusKiB("VmRSS");

    // A ten-byte greeting that announces a frame of 2^62 bytes.
    const int greeting = sendRaw(simulator.port, std::string("\xff\x40\0\0\0\0\0\0\0\0", 10));
    EXPECT_TRUE(closedByServer(greeting, 10000));
    ::close(greeting);
    EXPECT_TRUE(identifies(client));

    // A WriteFile whose frame is 100 MB, above the server's limit.
    {
        RawPeer writer(simulator.port);
        pb::WriteFileRequest write;
        write.set_file_path("/Internal/huge.bin");
        write.set_buffer(std::string(100000000, 'w'));
        writer.send(1, "FileSystemService", "WriteFile", write);
        EXPECT_TRUE(writer.waitForDisconnect(30000)) << "the server took the frame";
    }
    pb::GetFileSizeRequest size;
    size.set_file_path("/Internal/huge.bin");
    pb::GetFileSizeResponse response;
    client.files().GetFileSize(size, &response, requestTimeoutMs);
    EXPECT_EQ(pb::RESULT_GENERIC_FAILURE, response.result()) << "the huge write was served";

    EXPECT_TRUE(simulator.isRunning());
    EXPECT_TRUE(identifies(client));
    // Nothing near the frame's size was allocated.
    const std::int64_t grownKiB = simulator.statusKiB("VmHWM") - baselineKiB;
    std::printf("peak resident memory above the start: %lld KiB\n", static_cast<long long>(grownKiB));
    EXPECT_LE(grownKiB, 48 * MiB);
}
