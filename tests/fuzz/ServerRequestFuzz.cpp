// The instrument's server on any request a peer may send: the frames go in
// through the RPC endpoint, the broker and a worker into the services (client,
// file system on a scratch storage root, objects). After each input a normal
// request must still be answered, and every message the server sends back
// must be a well-formed reply.
//
// Input: the frames of one message as a DEALER peer sends them (see
// FuzzFrames.h); a request is ["", 8-byte event id, header, body].
#include "FuzzFrames.h"
#include "Performance/PerformanceResources.h"

#include "API/ZmqContext.h"
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Platform/InstrumentPlatform.h"
#include "VKMServer.h"

#include "rpcz/proto/rpcz.pb.h"

#include "../support/FreePorts.h"
#include "../support/TempFolder.h"

#include <zmq.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;

namespace
{

constexpr int answerWaitMs = 20000;

class LoopbackPlatform : public InstrumentPlatform
{
public:
    std::string getBindAddress() const override { return "127.0.0.1"; }
};

std::string le64(std::uint64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

/** The context's own server on a scratch storage root, and a peer on its
    in-process endpoint. */
class Harness
{
public:
    Harness()
        : storage("zarv-fuzz-server", true), context(contextOptions()),
          server(static_cast<VKMServer&>(*context.get<PerformanceResources>().engineServer))
    {
        storage.write("Updater/CurrentUpdater/a.bin", "payload a");
        storage.write("Internal/notes.txt", "notes");
        // The RPC port and the notification port above it.
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt)
        {
            const int candidate = TestSupport::freeTcpPorts(2);
            if (server.start(candidate, "Fuzz", false))
                port = candidate;
        }
        if (port == 0)
            fail("the server cannot start");
        peer.reset(new zmq::socket_t(*API::ZmqContext::getInstance(), zmq::socket_type::dealer));
        peer->set(zmq::sockopt::linger, 0);
        peer->connect("inproc://" + std::to_string(port));

        rpcz::rpc_request_header header;
        header.set_service("ClientService");
        header.set_method("IdentifyServer");
        identifyHeader = header.SerializeAsString();
    }

    ~Harness()
    {
        peer.reset();
        server.stop();
    }

    void run(const std::vector<std::string>& frames)
    {
        if (!frames.empty())
            send(frames);
        // A normal request after it must be answered.
        const std::string sentinel = le64(0xfeedf00d00000000ULL + ++sentinels);
        send({std::string(), sentinel, identifyHeader, std::string()});
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(answerWaitMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            zmq::pollitem_t item{static_cast<void*>(*peer), 0, ZMQ_POLLIN, 0};
            if (left.count() <= 0 || zmq::poll(&item, 1, left) <= 0)
                fail("the server no longer answers");
            std::vector<zmq::message_t> reply;
            do
            {
                reply.emplace_back();
                if (!peer->recv(reply.back(), zmq::recv_flags::none))
                    fail("receive failed");
            } while (reply.back().more());
            checkReply(reply);
            if (reply[1].to_string() == sentinel)
                return;
        }
    }

private:
    /** The context's options: the scratch storage root (its external location made) and a server over the
        loopback platform. */
    EngineContext::Options contextOptions()
    {
        EngineContext::Options options;
        options.storageRoot = storage.path;
        options.createExternal = true;
        options.serverCreator = [this](Context& owner) -> std::unique_ptr<EngineServer>
        { return std::make_unique<VKMServer>(&owner, &platform); };
        return options;
    }

    [[noreturn]] static void fail(const char* what)
    {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }

    void send(const std::vector<std::string>& frames)
    {
        for (std::size_t i = 0; i < frames.size(); ++i)
        {
            zmq::message_t frame(frames[i].data(), frames[i].size());
            peer->send(frame, i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        }
    }

    /** ["", event id, header, body], the header a response header. */
    static void checkReply(const std::vector<zmq::message_t>& reply)
    {
        rpcz::rpc_response_header header;
        if (reply.size() != 4 || reply[0].size() != 0
            || !header.ParseFromArray(reply[2].data(), static_cast<int>(reply[2].size())))
            fail("a malformed reply");
        if (header.status() != rpcz::rpc_response_header::OK && reply[3].size() != 0)
            fail("an error reply with a body");
    }

    TestSupport::TempFolder storage;
    LoopbackPlatform platform;
    EngineContext context;
    VKMServer& server;
    int port = 0;
    std::unique_ptr<zmq::socket_t> peer;
    std::string identifyHeader;
    std::uint64_t sentinels = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    harness.run(FuzzSupport::splitFrames(data, size));
    return 0;
}
