#pragma once

#include <string>

namespace Calypter
{

/** Something that a NamedEntryGroup finds by its name. Held in shared
    ownership by the groups and by whoever found it. */
class NamedEntry
{
public:
    virtual ~NamedEntry() = default;
    /** The name the groups compare, byte for byte. Any thread. */
    virtual std::string getEntryName() const = 0;
};

} // namespace Calypter
