/*
 * Turns one incoming MIDI-CI message into the list of replies to send back.
 * handlePropertyExchangeMessage checks the frame, reads both MUIDs and branches on the type byte;
 * the answer helpers append to one vector, whose order is the sending order. What must last
 * between messages is in the device manager, while the functions here keep no state. Discovery has
 * to come before a Capabilities inquiry, because the latter is answered only for a device whose
 * identity is on record.
 */
#include "MIDI/MidiCi/MidiCiHandler.h"

#include "Context/Context.h"
#include "MIDI/MidiCi/MIDI_CI_DeviceManager.h"
#include "MIDI/MidiCi/MidiCiHeaders.h"
#include "MIDI/MidiCi/MidiCiJson.h"
#include "MIDI/MidiCi/MidiCiProductInterface.h"
#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"
#include "MIDI/MidiResources.h"
#include "SubRate/Midi/MidiStatus.h"

#include <algorithm>
#include <mutex>

namespace Calypter::Midi::MidiCi
{
namespace
{

// Compared with body[3]. The reply types for Capabilities, Get and Set are used only for outgoing
// messages; incoming ones reach the default case of the switch.
enum MessageType : uint8_t
{
    capabilitiesInquiry = 0x30,
    capabilitiesReply = 0x31,
    getInquiry = 0x34,
    getReply = 0x35,
    setInquiry = 0x36,
    setReply = 0x37,
    subscription = 0x38,
    subscriptionReply = 0x39,
    discovery = 0x70,
    discoveryReply = 0x71,
    invalidateMuid = 0x7E
};

// Sizes count from the byte after F0 and leave out the F7. Five leading bytes and two MUIDs of
// four bytes give 5 + 4 + 4 = 13; a Capabilities inquiry adds one byte, an Invalidate MUID four
// for its target, 13 + 4 = 17.
constexpr size_t commonHeaderSize = 13;
constexpr size_t capabilitiesInquirySize = 14;
constexpr size_t invalidateMuidSize = 17;
constexpr size_t identityOffset = 13;
constexpr size_t discoverySize = identityOffset + sizeof(DeviceIdentity);

/** The number of data bytes before the F7 (all of them without one); false
    when another status byte comes first. */
bool findDataLength(const uint8_t* body, size_t size, size_t& length)
{
    // For 7E 7F 0D 70 01 F7 the length is 5, and bytes behind the F7 are ignored. An F7 in first
    // place gives length 0, which the caller then rejects as too short.
    const uint8_t* end = body + size;
    const uint8_t* high = std::find_if(body, end, MidiStatus::isStatus);
    if (high != end && *high != MidiStatus::sysExEnd)
        return false;
    length = static_cast<size_t>(high - body);
    return true;
}

std::vector<uint8_t> startMessage(uint8_t type, int64_t source, int64_t destination)
{
    std::vector<uint8_t> body = {0x7E, 0x7F, 0x0D, type, 0x01};
    // The resize must come before the writes, which fill bytes 5 to 8 with the source and 9 to 12
    // with the destination.
    body.resize(commonHeaderSize);
    writeMuid(source, &body[5]);
    writeMuid(destination, &body[9]);
    return body;
}

MidiMessage toMessage(const std::vector<uint8_t>& body)
{
    return MidiMessage::createSysExMessage(body.data(), static_cast<int32_t>(body.size()));
}

MidiMessage makeInvalidateMuid(int32_t ownMuid, int32_t target)
{
    // Goes to broadcast rather than to the target alone; the MUID being invalidated follows the
    // header in bytes 13 to 16.
    std::vector<uint8_t> body = startMessage(invalidateMuid, ownMuid, broadcastMuid);
    body.resize(invalidateMuidSize);
    writeMuid(target, &body[commonHeaderSize]);
    return toMessage(body);
}

/** A one-chunk reply with a status header, answering request. */
MidiMessage makeStatusReply(uint8_t type, int32_t ownMuid, int32_t initiator, uint8_t requestId, int32_t status,
                            const std::string& data)
{
    MidiCiPropertyExchangeMessagePayloadBase reply;
    // The own MUID becomes the source and the initiator the destination, the reverse of the
    // inquiry.
    makeMessageHeader(reply, type, ownMuid, initiator);
    reply.setHeader(buildStatusHeader(status));
    reply.setPropertyData(data);
    reply.setChunkNumbers(1, 1);
    reply.requestId = requestId;
    return reply.toSysEx();
}

// Reads up to discoverySize without a check, so the caller must have tested the length. Only the
// identity is filled in; the description keeps its defaults.
CiDevice deviceOf(const uint8_t* body)
{
    CiDevice device;
    std::copy(body + identityOffset, body + discoverySize, device.identity.begin());
    return device;
}

// Looks at the first three identity bytes: 00 00 00 means none, and a single nonzero byte is
// enough. Since getDevice returns an all-zero identity for an unknown MUID, answerCapabilities
// also uses this to tell whether the initiator is known.
bool hasManufacturer(const DeviceIdentity& identity)
{
    return identity[0] != 0 || identity[1] != 0 || identity[2] != 0;
}

void answerCapabilities(std::vector<MidiMessage>& replies, MIDI_CI_DeviceManager& devices, const uint8_t* body,
                        size_t length, int32_t ownMuid, int32_t initiator)
{
    if (length < capabilitiesInquirySize || !hasManufacturer(devices.getDevice(initiator).identity))
        return;
    devices.setSimultaneousRequests(initiator, body[13]);
    std::vector<uint8_t> reply = startMessage(capabilitiesReply, ownMuid, initiator);
    // Capped because a data byte inside a system-exclusive message must stay below 0x80: a count
    // of 200 is sent as 127.
    reply.push_back(std::min<uint8_t>(devices.getOwnDevice().description.simultaneousRequests, 0x7F));
    replies.push_back(toMessage(reply));
}

void answerGet(std::vector<MidiMessage>& replies, const MidiCiPropertyExchangeMessagePayloadBase& inquiry,
               Context& context, MidiCiProductInterface& product, int32_t ownMuid, int32_t initiator)
{
    const HeaderProperties header = parseRequestHeader(inquiry.header);
    MidiCiProductInterface::PropertyReplies payloads;
    // A false result becomes one 404 reply. A true result with no payloads sends nothing, as the
    // loop below then has no turns.
    if (!product.getPropertyData(header, context, payloads, static_cast<uint32_t>(initiator)))
    {
        replies.push_back(makeStatusReply(getReply, ownMuid, initiator, inquiry.requestId, 404, std::string()));
        return;
    }
    // The cap is the largest number that fits in two seven-bit bytes, 16383.
    const int32_t count = static_cast<int32_t>(std::min<size_t>(payloads.size(), 0x3FFF));
    for (int32_t i = 0; i < count; ++i)
    {
        MidiCiReplyToGetPropertyDataPayload& payload = payloads[static_cast<size_t>(i)];
        // Chunks are numbered from 1, so three payloads go out as 1, 2 and 3 of 3. Only the chunk
        // numbers and the request id are set here; the MUIDs and the header must come from the
        // product.
        payload.setChunkNumbers(count, i + 1);
        payload.requestId = inquiry.requestId;
        replies.push_back(payload.toSysEx());
    }
}

void answerSubscription(std::vector<MidiMessage>& replies, const MidiCiPropertyExchangeMessagePayloadBase& inquiry,
                        Context& context, MidiCiProductInterface& product, int32_t ownMuid, int32_t initiator)
{
    const HeaderProperties header = parseRequestHeader(inquiry.header);
    const std::string command = extractJsonValue(inquiry.header, "command", std::string());
    const std::string subscribeId = extractJsonValue(inquiry.header, "subscribeId", std::string());
    MidiCiPropertyExchangeMessagePayloadBase reply;
    if (!product.subscribe(header, command, subscribeId, context, reply, static_cast<uint32_t>(initiator)))
    {
        // Starts afresh, so that nothing the product wrote before it refused ends up in the 404
        // reply.
        reply = MidiCiPropertyExchangeMessagePayloadBase();
        makeMessageHeader(reply, subscriptionReply, ownMuid, initiator);
        reply.setHeader(buildStatusHeader(404));
        reply.setChunkNumbers(1, 1);
    }
    // Set after both branches, since the reset above would lose it and the product is not relied
    // on to fill it in.
    reply.requestId = inquiry.requestId;
    replies.push_back(reply.toSysEx());
}

} // namespace

bool handleDiscoveryMessage(std::vector<MidiMessage>& replies, MIDI_CI_DeviceManager& devices, int32_t remoteMuid,
                            const CiDevice& device)
{
    const int32_t ownMuid = devices.getOwnMuid();
    if (remoteMuid == ownMuid)
    {
        // Before the announcement the MUID can be changed without telling others. Later they may
        // have it on record, so it has to be invalidated as well.
        if (!devices.isAnnounced())
        {
            devices.generateMuid();
            return true;
        }
        // ownMuid is a copy of the old value, which therefore stands both as the source and as the
        // target.
        replies.push_back(makeInvalidateMuid(ownMuid, ownMuid));
        devices.generateMuid();
        return false;
    }
    // addDevice fails for a known MUID as well as for a full table, so the isKnownMuid test below
    // tells the two apart.
    if (devices.addDevice(remoteMuid, device))
        return true;
    // A full table enters no more devices, and they are not answered.
    if (!devices.isKnownMuid(remoteMuid))
        return false;
    replies.push_back(makeInvalidateMuid(ownMuid, remoteMuid));
    return false;
}

std::vector<MidiMessage> handlePropertyExchangeMessage(const uint8_t* body, int32_t size, Context& context,
                                                       MidiCiProductInterface& product)
{
    std::vector<MidiMessage> replies;
    size_t length = 0;
    // The order of the tests matters: a negative size must be refused before the cast to size_t
    // makes it huge, and the 13 header bytes must be present before any of them is read.
    if (body == nullptr || size <= 0 || !findDataLength(body, static_cast<size_t>(size), length)
        || length < commonHeaderSize || body[0] != 0x7E || body[2] != 0x0D)
        return replies;
    MIDI_CI_DeviceManager* devices = context.get<MidiResources>().midiCiDeviceManager;
    if (devices == nullptr)
        return replies;

    // Taken before the own MUID is read, so that another message, such as an Invalidate MUID,
    // cannot change it while this one is handled. The product is called with this mutex held and
    // must not pass a further message to this function on the same thread, as the mutex is not
    // recursive.
    std::lock_guard<std::mutex> serialised(devices->getHandlerMutex());
    const int32_t ownMuid = devices->getOwnMuid();
    const auto source = static_cast<int32_t>(readSevenBitGroups(body + 5));
    const auto destination = static_cast<int32_t>(readSevenBitGroups(body + 9));
    if (source == ownMuid || (destination != ownMuid && destination != broadcastMuid))
        return replies;

    const uint8_t type = body[3];
    switch (type)
    {
    case capabilitiesInquiry:
        answerCapabilities(replies, *devices, body, length, ownMuid, source);
        break;
    case getInquiry:
    case setInquiry:
    case subscription:
    case subscriptionReply:
    {
        MidiCiPropertyExchangeMessagePayloadBase inquiry;
        // Gets length rather than size, so the F7 and what follows it are left out. A message that
        // cannot be parsed is dropped without a reply.
        if (!MidiCiPropertyExchangeMessagePayloadBase::parse(body, length, inquiry))
            break;
        if (type == getInquiry)
            answerGet(replies, inquiry, context, product, ownMuid, source);
        else if (type == setInquiry)
            replies.push_back(makeStatusReply(setReply, ownMuid, source, inquiry.requestId, 404, "{}"));
        else if (type == subscription)
            answerSubscription(replies, inquiry, context, product, ownMuid, source);
        // A Reply to Subscription is read and needs no answer, whatever its status.
        break;
    }
    case discovery:
    case discoveryReply:
    {
        if (length < discoverySize)
            break;
        // The call stands first so that a Reply to Discovery enters its sender too. Only a
        // Discovery is answered; answering replies as well could keep two devices answering each
        // other.
        if (handleDiscoveryMessage(replies, *devices, source, deviceOf(body)) && type == discovery)
        {
            std::vector<uint8_t> reply;
            if (product.makeDiscoveryReply(context, reply, static_cast<uint32_t>(source)) && !reply.empty())
            {
                // From here on, a collision with the own MUID leads to an Invalidate MUID instead
                // of a silent redraw.
                devices->setAnnounced();
                replies.push_back(toMessage(reply));
            }
        }
        break;
    }
    case invalidateMuid:
    {
        if (length < invalidateMuidSize)
            break;
        // The MUID to act on is the target in the payload, not the sender's. Drawing a new own
        // MUID also clears the announced state.
        const auto target = static_cast<int32_t>(readSevenBitGroups(body + commonHeaderSize));
        if (target == ownMuid)
            devices->generateMuid();
        else
            devices->forgetMuid(target);
        break;
    }
    default:
        break;
    }
    return replies;
}

} // namespace Calypter::Midi::MidiCi
