#pragma once

#include "ServerMessageListener.h"

#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "Parameter/ParameterDescriptor.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace Calypter
{

class Client;

/** The client's proxy of one parameter descriptor of an instrument, filled
    from one digest of the instrument's descriptor service and registered with
    the client for the notifications of its descriptor id.

    The proxy answers from that digest: type, name, range, unit, text length
    and the texts of a string list. Users hold it through a shared_ptr (the
    client's map holds only a weak one); it is destroyed on whichever thread
    drops the last reference, and the client must outlive it.
*/
class RemoteParameterDescriptor : public ParameterDescriptor, public ServerMessageListener
{
public:
    using Digest = ZarvProtocolMessage::GetParameterDescriptorDigestResponse;

    /** Fetches the digest of the descriptor id (GetDigest, request time-out).
        Without an answer that carries RESULT_OK the proxy is not valid. */
    RemoteParameterDescriptor(Client& client, int64_t descriptorId);
    /** Fills itself from a digest the caller already has; no call. */
    RemoteParameterDescriptor(Client& client, int64_t descriptorId, const Digest& digest);
    /** Stops listening and leaves the client's map. */
    ~RemoteParameterDescriptor() override;

    /** True when a digest with RESULT_OK filled the proxy. */
    bool isValid() const;

    ParameterType getType() const override;
    ParameterValue getMinValue() const override;
    ParameterValue getMaxValue() const override;
    int32_t getMinIntValue() const override;
    int32_t getMaxIntValue() const override;
    bool canModulate() const override;
    bool allowsUndo() const override;
    int32_t getMaxTextLength() const override;
    std::string getUnitText() const override;
    /** A string list's text of the value; the empty text otherwise. */
    std::string convertValueToText(const ParameterValue& value) const override;
    /** A string list's value of the text; a null value otherwise. */
    ParameterValue convertTextToValue(const std::string& text) const override;

    /** The "Client" thread's notifications of the descriptor id. */
    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;

    /** The framework's type of a wire type number (they differ from 6 on). */
    static ParameterType typeFromWire(int wireType);

private:
    void applyDigest(const Digest& digest);
    void registerWithClient();

    Client& client;
    mutable std::mutex lock; // guards the fields below
    bool valid = false;
    std::string nameText;
    Digest digest;
};

} // namespace Calypter
