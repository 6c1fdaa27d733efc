/*
 * Registers a note and a velocity as child parameters and copies both to and from the protocol
 * message; a new object starts with the note off and velocity 127.
 */
#include "Bank/NoteAndVelocity.h"

#include "Bank/ArpeggiatorDescriptorInstances.h"
#include "Parameter/ParameterDescriptorInstances.h"
#include "Parameter/VelocityParameterDescriptor.h"

namespace Calypter
{

NoteAndVelocity::NoteAndVelocity() : TypedStorableObjectBase(std::string())
{
    addParameter(&note, "Note", &NamedDescriptors::noteWithOff(), ParameterValue(int32_t(noteOff)), 1);
    addParameter(&velocity, "Velocity", &NamedDescriptors::nonModulatableVelocity(), ParameterValue(int32_t(127)), 1);
}

NoteAndVelocity::~NoteAndVelocity()
{
    // Both parameters are data members, so they leave the child list before they are destroyed.
    removeChildren(0, getNumChildren(), false);
}

void NoteAndVelocity::writeToMessage(Message& message) const
{
    ParameterBase::getIntValueInto(note, *message.mutable_note());
    ParameterBase::getIntValueInto(velocity, *message.mutable_velocity());
}

void NoteAndVelocity::readFromMessage(const Message& message)
{
    ParameterBase::setValueFromInt(note, message.note());
    ParameterBase::setValueFromInt(velocity, message.velocity());
}

} // namespace Calypter
