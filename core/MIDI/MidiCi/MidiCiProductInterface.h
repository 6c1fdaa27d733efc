#pragma once

#include "MIDI/MidiCi/HeaderProperties.h"
#include "MIDI/MidiCi/MidiCiPropertyExchangeMessagePayloadBase.h"
#include "MIDI/MidiCi/SubscriptionChange.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Calypter
{
class Context;
class Object;
} // namespace Calypter

namespace Calypter::Midi::MidiCi
{

/** What MIDI-CI asks of the product (its part ProductMidiCi extends it): the
    Reply to Discovery, the replies to Get inquiries, the subscriptions. Called on
    the threads that deliver MIDI and change objects; no MIDI-CI lock is
    held while a call runs except the handler's own. */
class MidiCiProductInterface
{
public:
    using PropertyReplies = std::vector<MidiCiReplyToGetPropertyDataPayload>;

    virtual ~MidiCiProductInterface() = default;

    /** The Reply to Discovery body (29 bytes) to the device with the MUID;
        false when the product gives none. */
    virtual bool makeDiscoveryReply(Context& context, std::vector<uint8_t>& bytes, uint32_t destinationMuid) = 0;
    /** Empties replies and fills them from the resource the header names;
        false (replies empty) for a resource the product does not offer. */
    virtual bool getPropertyData(const HeaderProperties& header, Context& context, PropertyReplies& replies,
                                 uint32_t muid) = 0;
    /** A Subscription inquiry: true when the product accepts it and filled
        reply (a Reply to Subscription); false makes the caller answer 404. */
    virtual bool subscribe(const HeaderProperties& header, const std::string& command,
                           const std::string& subscribeId, Context& context,
                           MidiCiPropertyExchangeMessagePayloadBase& reply, uint32_t muid) = 0;
    /** After a notify message for the subscription was queued. */
    virtual void subscriptionNotified(Context& context, const std::string& subscriptionId) = 0;
    /** The subscriptions a value change of the object concerns, appended to
        changes; false when it concerns none. */
    virtual bool getSubscriptionChanges(Context& context, Object& changed, std::vector<SubscriptionChange>& changes) = 0;
};

} // namespace Calypter::Midi::MidiCi
