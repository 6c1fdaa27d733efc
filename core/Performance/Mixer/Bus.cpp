/*
 * Ties a mixer bus to a number from its list for as long as it lives, and stores its name.
 */
#include "Performance/Mixer/Bus.h"

#include "Parameter/NamedDescriptors.h"
#include "Parameter/ParameterBase.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Performance/Mixer/BusList.h"

namespace Calypter
{

Bus::Bus(const std::string& name, BusList* list)
    : TypedStorableObjectBase(name), busList(list), busNumber(list != nullptr ? list->takeBusNumber() : -1)
{
    addParameter(&busName, "Name", &NamedDescriptors::nameString(), ParameterValue(std::string()), 1);
}

Bus::~Bus()
{
    signalSelectors.detachAll();
    // The list must still exist here. A bus that got no number hands back -1, which the list
    // ignores.
    if (busList != nullptr)
        busList->giveBackBusNumber(busNumber);
    removeChildren(0, getNumChildren(), false);
}

void Bus::writeToMessage(Message& message) const
{
    ParameterBase::getStringValueInto(busName, *message.mutable_name());
}

void Bus::readFromMessage(const Message& message)
{
    // Only the name is read; the bus number stays the one taken at construction.
    ParameterBase::setValueFromString(busName, message.name());
}

} // namespace Calypter
