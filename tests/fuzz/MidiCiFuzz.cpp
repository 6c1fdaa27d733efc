// The MIDI-CI responder on any message a peer may send: the input is one
// MIDI-CI body as the engine hands it over (the bytes after F0, normally
// ending with F7). Every reply must be F0, 7-bit bytes, F7, exactly as long
// as its fields state; the handler must never crash or throw.
#include "../support/TestProductBase.h"

#include "Context/Context.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MidiCiHandler.h"
#include "MIDI/MidiCi/MidiCiJson.h"
#include "Object/ServerObject.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::Midi::MidiCi;

namespace
{

/** Offers MIDI-CI and accepts every subscription. */
class FuzzProduct : public TestSupport::TestProductBase
{
public:
    FuzzProduct() { registerMidiCiResources(); }

    void initialiseGlobals() override {}
    std::unique_ptr<ServerObject> createProductSettings(Context&) override { return nullptr; }
    void engineInitialised(Context&) override {}
    bool subscribe(const HeaderProperties&, const std::string&, const std::string& subscribeId, Context& context,
                   MidiCiPropertyExchangeMessagePayloadBase& reply, uint32_t muid) override
    {
        makeMessageHeader(reply, 0x39, context.getMidiCiDeviceManager()->getOwnMuid(), muid);
        reply.setHeader(buildSubscribeReplyHeader(subscribeId, 200));
        reply.setChunkNumbers(1, 1);
        return true;
    }
};

[[noreturn]] void fail(const char* what, const MidiMessage& reply)
{
    std::fprintf(stderr, "MIDI-CI fuzz: %s (reply of %d bytes)\n", what, reply.getSize());
    std::abort();
}

void check(const MidiMessage& reply)
{
    const uint8_t* bytes = reply.getData();
    const auto size = static_cast<size_t>(reply.getSize());
    if (size < 16 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7)
        fail("a reply that is not framed", reply);
    for (size_t i = 1; i + 1 < size; ++i)
        if (bytes[i] >= 0x80)
            fail("a reply byte >= 0x80", reply);
    size_t expected = 0;
    switch (bytes[4])
    {
    case 0x31: expected = 16; break;
    case 0x71: expected = 31; break;
    case 0x7E: expected = 19; break;
    case 0x35:
    case 0x37:
    case 0x39:
    {
        const size_t header = bytes[15] + 128u * bytes[16];
        if (size < 24 + header)
            fail("a header beyond the reply", reply);
        expected = 24 + header + bytes[21 + header] + 128u * bytes[22 + header];
        break;
    }
    default: fail("an unexpected reply type", reply);
    }
    if (size != expected)
        fail("a reply whose length differs from its fields", reply);
}

/** The product and a context; remade now and then, so that the table of
    devices that discovered the instrument stays small over long runs. */
struct Harness
{
    static constexpr int inputsPerContext = 4096;

    FuzzProduct product;
    // Made in the constructor, so that the singletons it brings up go after it at exit.
    std::unique_ptr<Context> context = std::make_unique<Context>();
    int inputs = 0;

    Context& next()
    {
        if (++inputs > inputsPerContext)
        {
            context.reset();
            context = std::make_unique<Context>();
            inputs = 0;
        }
        return *context;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    Context& context = harness.next();
    const auto length = static_cast<int32_t>(std::min<std::size_t>(size, 1 << 20));
    for (const MidiMessage& reply : handlePropertyExchangeMessage(data, length, context, harness.product))
        check(reply);
    return 0;
}
