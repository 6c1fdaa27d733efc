#pragma once

#include "RemoteObject.h"
#include "ServerMessageListener.h"

#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "Object/Object.h"
#include "Object/ParameterDescriptor.h"
#include "Parameter/ParameterDescriptorStorage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Calypter
{

class Client;
class ParameterDescriptorRemapping;

/** The client's proxy of one parameter descriptor of an instrument, filled
    from one digest of the instrument's descriptor service and registered with
    the client for the notifications of its descriptor id.

    What the digest carries (type, name, range, flags, unit, text length,
    control taper, the texts, valid values and value groups of a string list,
    database types) is answered without a call; the rest is asked of the
    instrument with the client's request time-out and falls back on failure
    (false, 0, "Invalid", the null value or none). When the client's named-entry
    groups hold a remapping for the descriptor's name, range and type questions
    are answered from its replacement and values are mapped both ways.

    A change notice of the descriptor id (on the "Client" thread) empties the
    modulation-source map, fetches the digest again and tells the listeners.

    Any thread may ask; one lock of the proxy guards its cached data and is
    never held across a call. Texts and arrays handed out by pointer (name,
    value group names, database types, control taper) stay valid for the
    proxy's life. Users hold it through the shared_ptr that create() makes
    (the client's map keeps only a weak one): its last release off the
    "Client" thread, while that thread runs, hands the deletion to it, so a
    notice never meets a freed proxy. The client must outlive it.
*/
class RemoteParameterDescriptor : public ParameterDescriptor,
                                  public ServerMessageListener,
                                  public Object::Listener,
                                  public std::enable_shared_from_this<RemoteParameterDescriptor>
{
public:
    using Digest = ZarvProtocolMessage::GetParameterDescriptorDigestResponse;

    /** A proxy that fetches its digest (GetDigest), owned as described above. */
    static std::shared_ptr<RemoteParameterDescriptor> create(Client& client, int64_t descriptorId);
    /** A proxy filled from a digest the caller already has; no call. */
    static std::shared_ptr<RemoteParameterDescriptor> create(Client& client, int64_t descriptorId,
                                                             const Digest& digest);

    /** Leaves the client's map and listeners, releases the objects it holds. */
    ~RemoteParameterDescriptor() override;

    /** True once a digest with RESULT_OK has been applied. */
    bool isValid() const;

    /** The value in the instrument's terms (the remapping's, or a copy). */
    ParameterValue remapValueToServer(const ParameterValue& value) const;
    /** An instrument's value in the client's terms (the remapping's, or a copy). */
    ParameterValue remapValueFromServer(const ParameterValue& value) const;
    /** The remapping in force, or null. */
    std::shared_ptr<ParameterDescriptorRemapping> getRemapping() const;
    /** True for a string list that holds at least one string: its values are
        converted here, without the instrument. */
    bool convertsListLocally() const;

    // --- ParameterDescriptor ---------------------------------------------------
    ParameterValue getMinValue() const override;
    ParameterValue getMaxValue() const override;
    int32_t getMinIntValue() const override;
    int32_t getMaxIntValue() const override;
    /** Leaves the value as it is; the instrument clips. */
    void clipValue(ParameterValue& value) const override;
    /** The instrument's valid values (not remapped): the cached list, or
        one GetValidValues call whose answer is kept. False when neither. */
    bool getValidValues(std::vector<ParameterValue>& values) const override;
    int32_t getCoarseStepSize() const override;
    bool isContinuous() const override;
    bool allowsUndo() const override;
    bool isValidValue(const ParameterValue& value) const override;
    ParameterType getType() const override;
    bool canModulate() const override;
    ParameterDescriptor* getModulationIntensityDescriptor() const override;
    /** The client's proxy of the source's object, asked once per source id
        while the instrument names one. A change notice asks again; the object
        answered before it stays alive until the notice after. */
    Object* getModulationSourceObject(int32_t sourceId) const override;
    ParameterControlTaper* getControlTaper() const override;
    int32_t getMinModulationValue() const override;
    int32_t getMaxModulationValue() const override;
    /** The null value when the instrument cannot be asked. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    /** "Invalid" when the text has to be asked and the instrument cannot answer. */
    std::string convertValueToText(const ParameterValue& value) const override;
    int32_t getMaxTextLength() const override;
    std::string getUnitText() const override;
    int32_t getValueGroup(const ParameterValue& value) const override;
    int32_t getNumValueGroups() const override;
    const char* getValueGroupName(int32_t index) const override;
    ParameterValue convertValueToStorage(const ParameterValue& value) const override;
    ParameterValue convertValueFromStorage(const ParameterValue& value) const override;
    const int32_t* getAssociatedDatabaseTypes() const override;
    /** The client's proxy of the object under which the selectable objects lie. */
    Object* getAssociatedRootObject() const override;
    bool isAssociatedLeafObject(Object* object) const override;

    /** The "Client" thread's notifications of the descriptor id: a change
        notice refetches the digest and tells the listeners once. */
    void handleServerMessage(const ZarvProtocolMessage::ServerPublishMessage& message) override;
    /** The cached root object went away: the next request asks again. */
    void objectDeleted(Object* object) override;

    /** The framework's type of a wire type number (they differ from 6 on). */
    static ParameterType typeFromWire(int wireType);

private:
    /** An empty proxy; create() registers it for the id's notices (once it is
        shared), then fetches the digest (GetDigest, request time-out) or
        applies the given one when it carries RESULT_OK. Without a digest with
        RESULT_OK the proxy is not valid. */
    RemoteParameterDescriptor(Client& client, int64_t descriptorId);

    /** Fetches and applies the digest; false (nothing changed) on failure. */
    bool fetchDigest();
    void applyDigest(const Digest& digest);
    /** A stable copy of the text, kept for the proxy's life. Under lock. */
    const char* keepText(const std::string& text);
    /** The remapping and the instrument's description under one lock, for a mapping. */
    template <class Fn>
    auto withRemapping(Fn&& fn) const;

    Client& client;

    mutable std::mutex lock; // guards everything below
    bool valid = false;
    ParameterDescriptorStorage description;
    std::vector<std::string> stringList;
    std::vector<int32_t> valueGroups;
    bool hasValueGroups = false;
    mutable std::vector<ParameterValue> validValues;
    mutable bool hasValidValues = false;
    std::shared_ptr<std::vector<int32_t>> databaseTypes; // ended by 0; null for none
    int64_t rootObjectId = 0;
    mutable RemoteObjectReference rootObject;
    mutable std::map<int32_t, RemoteObjectReference> modulationSources;
    // Answered before the last change notice: callers may still hold them.
    std::map<int32_t, RemoteObjectReference> previousModulationSources;
    std::shared_ptr<ParameterDescriptorRemapping> remapping;
    std::shared_ptr<ParameterControlTaper> controlTaper;
    std::vector<std::string> valueGroupNames; // pointers into texts
    std::set<std::string> texts;
    // Replaced objects whose pointers may still be in use.
    std::vector<std::shared_ptr<void>> retired;
};

} // namespace Calypter
