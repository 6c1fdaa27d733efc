// A client that streams calls to the running simulator without waiting for
// each reply: every call is answered, its notes reach the engine in the
// order sent, a MIDI message the engine drops is answered as not done, and
// another client's calls are answered meanwhile.
#include "PlayTestSupport.h"

#include "API/Message/EventMessages.pb.h"
#include "Engine/SubrateEventProcessor.h"
#include "rpcz/proto/rpcz.pb.h"

#include <gtest/gtest.h>

#include <zmq.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace play = PlaySupport;
namespace pb = ZarvProtocolMessage;

namespace
{

std::string le64(std::uint64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

std::uint64_t fromLe64(const std::string& bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0 && bytes.size() == 8; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

/** A DEALER peer that speaks the wire protocol frame by frame: it sends
    calls without waiting and reads their replies as they come. */
class PipelinedPeer
{
public:
    explicit PipelinedPeer(int port) : socket(context, zmq::socket_type::dealer)
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.connect("tcp://127.0.0.1:" + std::to_string(port));
    }

    void send(std::uint64_t eventId, const std::string& method, const google::protobuf::Message& body)
    {
        rpcz::rpc_request_header header;
        header.set_service("EventService");
        header.set_method(method);
        const std::string frames[] = {std::string(), le64(eventId), header.SerializeAsString(),
                                      body.SerializeAsString()};
        for (int i = 0; i < 4; ++i)
            socket.send(zmq::buffer(frames[i]), i < 3 ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }

    /** One reply within waitMs (0: only one already here): its event id
        and its result (-1 for an error reply or a body that is no event
        service response). False when none came. */
    bool receive(std::uint64_t& eventId, int& result, int waitMs)
    {
        zmq::pollitem_t item{static_cast<void*>(socket), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, std::chrono::milliseconds(waitMs)) <= 0)
            return false;
        std::vector<zmq::message_t> reply;
        do
        {
            reply.emplace_back();
            (void)socket.recv(reply.back());
        } while (reply.back().more());
        eventId = reply.size() >= 2 ? fromLe64(reply[1].to_string()) : 0;
        result = -1;
        rpcz::rpc_response_header header;
        // The event service's responses all carry their result as field 1.
        pb::RawMidiMessageResponse response;
        if (reply.size() == 4 && header.ParseFromString(reply[2].to_string()) && header.status() == rpcz::status::OK
            && response.ParseFromString(reply[3].to_string()))
            result = response.result();
        return true;
    }

private:
    zmq::context_t context;
    zmq::socket_t socket;
};

pb::RawMidiMessageRequest rawMessage(const std::vector<std::uint8_t>& bytes)
{
    pb::RawMidiMessageRequest request;
    request.set_midi_message(std::string(bytes.begin(), bytes.end()));
    return request;
}

/** A controller message that starts nothing: channel 1's volume. */
const std::vector<std::uint8_t> volume = {0xB0, 0x07, 0x64};

/** A simulator that runs no blocks, whose engine MIDI input is full: the
    messages sent one by one until the first is answered as not done. */
class FullMidiInputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(session.ready(why)) << why;
        PipelinedPeer peer(session.process.port);
        // The input's ring holds fewer than its slots before it is full.
        const std::uint64_t most = Calypter::SubrateEventProcessor::numSlots + 1;
        for (std::uint64_t id = 1; id <= most && refusedResult == 0; ++id)
        {
            peer.send(id, "RawMidiMessage", rawMessage(volume));
            std::uint64_t replied = 0;
            int result = 0;
            ASSERT_TRUE(peer.receive(replied, result, play::waitMs)) << "message " << id << " got no answer";
            ASSERT_EQ(id, replied);
            if (result == pb::RESULT_OK)
                ++taken;
            else
                refusedResult = result;
        }
    }

    play::Session session{{"--audio=none"}};
    int taken = 0;
    int refusedResult = 0;
};

} // namespace

TEST_F(FullMidiInputTest, AMessageTheEngineDropsIsAnsweredAsNotDone)
{
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, refusedResult) << "after " << taken << " messages answered RESULT_OK";
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, Calypter::SubrateEventProcessor::numSlots);
    // Every later one is refused as well, as a note on is.
    PipelinedPeer peer(session.process.port);
    pb::NoteOnRequest note;
    note.set_channel(1);
    note.set_note(60);
    note.set_velocity(100);
    peer.send(1, "NoteOn", note);
    std::uint64_t replied = 0;
    int result = 0;
    ASSERT_TRUE(peer.receive(replied, result, play::waitMs));
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, result) << "a note on the engine never took was answered as played";
}

TEST_F(FullMidiInputTest, AFloodOfMessagesThatWaitForTheInputLeavesAnotherClientServed)
{
    ASSERT_EQ(pb::RESULT_MEMORY_ERROR, refusedResult);
    // Each of these waits for room in the full input before it is refused:
    // one client's flood that holds the server's workers as long as it can.
    PipelinedPeer flooder(session.process.port);
    const int flood = 6;
    for (int i = 0; i < flood; ++i)
        flooder.send(static_cast<std::uint64_t>(i) + 1, "RawMidiMessage", rawMessage(volume));

    // Once the flood is being handled (its first call has been refused), the
    // other client's call comes back while the rest still waits: before most
    // of it is answered (each refusal takes the input's whole wait, and
    // behind the flood the call would come after all but one).
    std::uint64_t replied = 0;
    int result = 0;
    ASSERT_TRUE(flooder.receive(replied, result, play::waitMs)) << "the flood got no answer";
    EXPECT_EQ(pb::RESULT_MEMORY_ERROR, result);
    int floodAnswered = 1;
    const auto start = std::chrono::steady_clock::now();
    std::int64_t value = 0;
    EXPECT_TRUE(play::readValue(session.client, "|Test Performance|Volume", value));
    EXPECT_EQ(100, value);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    while (flooder.receive(replied, result, 0))
        ++floodAnswered;
    std::printf("GetValue answered in %lld ms, with %d of %d flood calls answered\n", static_cast<long long>(tookMs),
                floodAnswered, flood);
    EXPECT_LT(floodAnswered, 4) << "the other client's call waited behind the flood";

    // Every call of the flood is answered, each as not done.
    for (; floodAnswered < flood; ++floodAnswered)
    {
        ASSERT_TRUE(flooder.receive(replied, result, play::waitMs)) << "flood call unanswered";
        EXPECT_EQ(pb::RESULT_MEMORY_ERROR, result);
    }
}

namespace
{

/** The default performance selected and sounding on a playing simulator. */
class PipelinedNotesTest : public play::DefaultPerformanceTest
{
};

} // namespace

TEST_F(PipelinedNotesTest, TwentyThousandPipelinedNotePairsAreAllAnsweredAndLeaveNoVoice)
{
    PipelinedPeer peer(session.process.port);
    // Far more calls outstanding than the server hands to its workers at
    // once, or than ZeroMQ queues replies for one client (32): most wait in
    // the server's queue, and their replies wait for room in the client's.
    const int window = 512;
    const int pairs = 20000;
    const int calls = 2 * pairs;
    int sent = 0;
    int answered = 0;
    int ok = 0;
    std::uint64_t nextReply = 1;
    bool inOrder = true;
    while (answered < calls)
    {
        while (sent < calls && sent - answered < window)
        {
            pb::NoteOnRequest on;
            pb::NoteOffRequest off;
            const int note = 36 + (sent / 2) % 48;
            const std::uint64_t id = static_cast<std::uint64_t>(sent) + 1;
            if (sent % 2 == 0)
            {
                on.set_channel(1);
                on.set_note(note);
                on.set_velocity(100);
                peer.send(id, "NoteOn", on);
            }
            else
            {
                off.set_channel(1);
                off.set_note(note);
                off.set_velocity(64);
                peer.send(id, "NoteOff", off);
            }
            ++sent;
        }
        std::uint64_t replied = 0;
        int result = 0;
        ASSERT_TRUE(peer.receive(replied, result, play::waitMs))
            << answered << " of " << calls << " calls answered, then none";
        inOrder = inOrder && replied == nextReply;
        ++nextReply;
        ++answered;
        if (result == pb::RESULT_OK)
            ++ok;
    }
    EXPECT_EQ(calls, ok) << "calls answered as not done";
    EXPECT_TRUE(inOrder) << "the calls were answered in another order than sent";
    EXPECT_TRUE(play::waitForMeter(client(), "Voice Count", 0)) << play::describeVoices(client());
}
