#pragma once

#include "Object/ObjectReference.h"

#include <cstdint>
#include <string>

namespace Calypter
{

/** The lookup interface of an object tree: what a user of an instrument's
    objects asks of it, whether the tree lives in this process (the
    instrument side) or behind a connection (the instrument client).

    The identity strings describe the instrument that holds the tree; they are
    copies, callable from any thread that does not connect or disconnect the
    directory at the same time.
*/
class ObjectDirectory
{
public:
    virtual ~ObjectDirectory() = default;

    /** The object with the id, with a reference for the caller; null when
        the tree holds none. */
    virtual ObjectReference<Object> getObjectById(uint64_t objectId) = 0;
    /** The object at the path ("|" the root), as getObjectById. */
    virtual ObjectReference<Object> getObjectByPath(const std::string& path) = 0;

    virtual std::string getProductName() const = 0;
    virtual std::string getProductNameCode() const = 0;
    virtual std::string getProductVersion() const = 0;
    virtual std::string getSystemArchitecture() const = 0;
    virtual std::string getProductModelName() const = 0;
};

} // namespace Calypter
