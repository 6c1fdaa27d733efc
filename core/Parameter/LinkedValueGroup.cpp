/*
 * Passes child changes to two overridable hooks, one before and one after the value is stored,
 * both gated by a single linking flag. The ServerObject handling runs first in either case, even
 * with linking off.
 */
#include "Parameter/LinkedValueGroup.h"

namespace Calypter
{

LinkedValueGroup::ScopedLinkingOff::ScopedLinkingOff(LinkedValueGroup& linkedGroup)
    : group(linkedGroup), wasLinking(linkedGroup.isLinking())
{
    group.setLinking(false);
}

LinkedValueGroup::ScopedLinkingOff::~ScopedLinkingOff()
{
    // Restoring the remembered state instead of true lets guards nest: an inner one ends with
    // linking still off.
    group.setLinking(wasLinking);
}

LinkedValueGroup::LinkedValueGroup(const std::string& name) : ServerObject(name)
{
}

void LinkedValueGroup::constrainChildValue(Object*, ParameterValue&)
{
}

void LinkedValueGroup::childValueChanged(Object*)
{
}

void LinkedValueGroup::onChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    ServerObject::onChildValueAboutToChange(child, newValue);
    if (linking)
        constrainChildValue(child, newValue);
}

void LinkedValueGroup::onChildValueChanged(Object* child, int changeType)
{
    ServerObject::onChildValueChanged(child, changeType);
    if (linking)
        childValueChanged(child);
}

} // namespace Calypter
