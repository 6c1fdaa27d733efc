#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"

#include <string>

namespace ZarvProtocolMessage
{
class BoolParameter;
class FloatParameter;
class IntParameter;
class ModulationList;
class StringParameter;
class UuidParameter;
} // namespace ZarvProtocolMessage

namespace Calypter
{

/** A dynamic group with a parameter descriptor: the leaves of the model tree
    that clients read and set. Its dynamic children are its modulations (at
    most 31, and none when the descriptor cannot modulate).

    Built in two steps: the constructor, then initialise (until then the
    descriptor is the null descriptor).
*/
class ParameterBase : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int maxNumModulations = 31;

    explicit ParameterBase(const std::string& name = std::string());
    /** Notifies objectDeleted first, then deletes the modulations. */
    ~ParameterBase() override;

    /** Stores a copy of the name, the enabled flag (enabled exactly when 1) and
        the descriptor (the null descriptor for null; not owned, must outlive
        the parameter), then stores the initial value without notification. */
    void initialise(const std::string& name, ParameterDescriptor* descriptor, const ParameterValue& initialValue,
                    int enabled);

    /** Takes a new descriptor: notifies, re-clips the value with it and tells
        the modulations. Nothing happens for the descriptor already held. */
    void notifyValueDescriptorReassigned(ParameterDescriptor* descriptor);

    std::string getChildStorageTypeName() const override;
    ParameterDescriptor* getParameterDescriptor() const override;
    /** Only from an object with a value: the value (change type 2), then the
        number of modulations, then child by name. */
    void copyFrom(const Object* other) override;
    int getNumCreatableChildren(int count) const override;
    int getMaxNumChildren() const override;
    /** A new Modulation named with the index text. */
    ServerObject* createChild(int index) override;

    // --- Values in storage messages ------------------------------------------
    // Writers store the parameter's value in its storage form (the descriptor's
    // convertValueToStorage); the int, bool and float ones also write the
    // modulation list, creating it when missing. Readers convert the message's
    // value back (convertValueFromStorage) and set it with change type 2; the
    // int, bool and float ones then read the modulation list (an absent list
    // reads as an empty one).

    /** value = the int of the value (0 when it holds none). */
    static void getIntValueInto(const ServerObject& parameter, ZarvProtocolMessage::IntParameter& message);
    /** value = the value holds a non-zero int. */
    static void getBoolValueInto(const ServerObject& parameter, ZarvProtocolMessage::BoolParameter& message);
    /** value = the float of the value (0 when it holds none). */
    static void getFloatValueInto(const ServerObject& parameter, ZarvProtocolMessage::FloatParameter& message);
    /** value = the text of the value (empty when it holds none). */
    static void getStringValueInto(const ServerObject& parameter, ZarvProtocolMessage::StringParameter& message);
    /** value = the 16 bytes of the value's UUID; of the null UUID when it holds none. */
    static void getUuidValueInto(const ServerObject& parameter, ZarvProtocolMessage::UuidParameter& message);

    static void setValueFromInt(ServerObject& parameter, const ZarvProtocolMessage::IntParameter& message);
    /** true reads as the int 1, false as 0. */
    static void setValueFromBool(ServerObject& parameter, const ZarvProtocolMessage::BoolParameter& message);
    static void setValueFromFloat(ServerObject& parameter, const ZarvProtocolMessage::FloatParameter& message);
    static void setValueFromString(ServerObject& parameter, const ZarvProtocolMessage::StringParameter& message);
    /** Bytes of any length but 16 read as the null UUID. */
    static void setValueFromUuid(ServerObject& parameter, const ZarvProtocolMessage::UuidParameter& message);

    /** Appends one entry per modulation child, in child order; only when the
        descriptor can modulate (otherwise the list is left untouched). */
    static void writeModulations(const ServerObject& parameter, ZarvProtocolMessage::ModulationList& list);
    /** Resizes the modulation children to the number of entries and reads
        each child from its entry; only when the descriptor can modulate. */
    static void readModulations(ServerObject& parameter, const ZarvProtocolMessage::ModulationList& list);

private:
    ParameterDescriptor* descriptor;
};

} // namespace Calypter
