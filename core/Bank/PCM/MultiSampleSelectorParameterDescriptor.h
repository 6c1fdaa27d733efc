#pragma once

#include "Database/DatabaseUuidSelectorParameterDescriptor.h"

#include <string>

namespace Calypter
{

class ServerObject;

/** The selector of a multisample ("MultiSampleSelectorParameterDescriptor",
    data type 2, undoable): values are 16-byte multisample UUIDs. Its text
    is the name of the multisample: for a user UUID the Name of its library
    row, for a built-in UUID the name of the multisample in its open bank of
    the owner's context; "(Missing multisample)" when neither is found.

    One belongs to its owner (a velocity zone or a sequencer step), which
    outlives it. Edit side and the services' threads. */
class MultiSampleSelectorParameterDescriptor : public DatabaseUuidSelectorParameterDescriptor
{
public:
    explicit MultiSampleSelectorParameterDescriptor(ServerObject& owner);

    std::string convertValueToText(const ParameterValue& value) const override;

    ServerObject& getOwner() const { return owner; }

private:
    ServerObject& owner;
};

} // namespace Calypter
