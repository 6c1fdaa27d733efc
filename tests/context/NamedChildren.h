/*
 * Finds a direct child by name and builds the int getter and setter on that lookup, so a misspelt
 * name ends in an exception instead of a wrong value.
 */
#pragma once

#include "Object/ParameterValue.h"
#include "Object/ServerObject.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// Reads and sets the children of settings objects by their names.

inline Calypter::ServerObject& childNamed(Calypter::ServerObject& parent, const std::string& name)
{
    // Children that are not ServerObjects are skipped, and the first match wins if names repeat.
    for (int i = 0; i < parent.getNumChildren(); ++i)
        if (auto* child = dynamic_cast<Calypter::ServerObject*>(parent.getChild(i));
            child != nullptr && child->getName() == name)
            return *child;
    throw std::runtime_error("no child " + name);
}

inline int32_t valueOf(Calypter::ServerObject& parent, const std::string& name)
{
    return childNamed(parent, name).getValue().toInt();
}

inline void set(Calypter::ServerObject& parent, const std::string& name, int32_t value)
{
    childNamed(parent, name).setValue(Calypter::ParameterValue(value), Calypter::Object::ChangedInternallyDirect);
}
