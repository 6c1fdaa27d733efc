// The MIDI-CI responder on any message a peer may send: the input is one
// MIDI-CI body as the engine hands it over (the bytes after F0, normally
// ending with F7). Every reply must be F0, 7-bit bytes, F7, exactly as long
// as its fields state; the handler must never crash or throw.
#include "../support/MidiCiReplyForm.h"
#include "../support/TestProductBase.h"
#include "MIDI/MidiResources.h"

#include "Context/Context.h"
#include "Engine/EngineContext.h"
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
class FuzzProduct : public TestSupport::MidiCiTestProduct
{
public:
    bool subscribe(const HeaderProperties&, const std::string&, const std::string& subscribeId, Context& context,
                   MidiCiPropertyExchangeMessagePayloadBase& reply, uint32_t muid) override
    {
        makeMessageHeader(reply, 0x39, context.get<MidiResources>().midiCiDeviceManager->getOwnMuid(), muid);
        reply.setHeader(buildSubscribeReplyHeader(subscribeId, 200));
        reply.setChunkNumbers(1, 1);
        return true;
    }
};

void check(const MidiMessage& reply)
{
    const std::string fault =
        TestSupport::midiCiReplyFault(reply.getData(), static_cast<size_t>(reply.getSize()));
    if (fault.empty())
        return;
    std::fprintf(stderr, "MIDI-CI fuzz: %s (reply of %d bytes)\n", fault.c_str(), reply.getSize());
    std::abort();
}

/** The product and a context; remade now and then, so that the table of
    devices that discovered the instrument stays small over long runs. */
struct Harness
{
    static constexpr int inputsPerContext = 4096;

    FuzzProduct product;
    // Made in the constructor, so that the singletons it brings up go after it at exit.
    std::unique_ptr<Context> context = std::make_unique<EngineContext>();
    int inputs = 0;

    Context& next()
    {
        if (++inputs > inputsPerContext)
        {
            context.reset();
            context = std::make_unique<EngineContext>();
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
