#pragma once

#include "NamedEntry.h"

#include "Object/ParameterValue.h"
#include "Parameter/ParameterDescriptorStorage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ZarvProtocolMessage
{
class ParameterDescriptorRemapping;
}

namespace Calypter
{

class ParameterTextConverter;

/** How a client shows one of an instrument's descriptors in another form:
    the name of the instrument descriptor it applies to, the replacement
    description the client shows, and the rule that maps values between the
    two (linear between the ranges, or a table of pairs).

    Found by the descriptor's name in the client's named-entry groups and
    held in shared ownership by the groups and by every proxy that uses it.
    Immutable once built, so any thread may use it.
*/
class ParameterDescriptorRemapping : public NamedEntry
{
public:
    using Message = ZarvProtocolMessage::ParameterDescriptorRemapping;

    ~ParameterDescriptorRemapping() override;

    /** A table remapping for TRANSFORM_TABLE, a linear one for
        TRANSFORM_LINEAR, null for any other transform type. */
    static std::shared_ptr<ParameterDescriptorRemapping> create(const Message& message);

    /** The message form: name, replacement, transform type and table. */
    void writeToMessage(Message* message) const;

    /** A value of the instrument (described by instrument) in the client's terms. */
    virtual ParameterValue remapValueFromServer(const ParameterDescriptor& instrument,
                                                const ParameterValue& value) const = 0;
    /** A value in the client's terms as the instrument takes it. */
    virtual ParameterValue remapValueToServer(const ParameterDescriptor& instrument,
                                              const ParameterValue& value) const = 0;
    virtual void writeTransformTable(Message* message) const;
    virtual void readTransformTable(const Message& message);
    /** The message's transform type number. */
    virtual int32_t getTransformType() const = 0;

    std::string getEntryName() const override { return descriptorName; }
    const std::string& getDescriptorName() const { return descriptorName; }
    /** The description the client shows in place of the instrument's. */
    const ParameterDescriptorStorage& getReplacement() const { return replacement; }
    /** The plain integer converter, or null when the replacement is a string
        or string list (its texts then come from the instrument). Shared; not owned. */
    const ParameterTextConverter* getTextConverter() const { return textConverter; }

protected:
    ParameterDescriptorRemapping() = default;

private:
    std::string descriptorName;
    ParameterDescriptorStorage replacement;
    const ParameterTextConverter* textConverter = nullptr;
};

} // namespace Calypter
