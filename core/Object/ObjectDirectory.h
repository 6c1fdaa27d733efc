#pragma once

#include "Object/ObjectReference.h"

#include <cstdint>
#include <string>
#include <vector>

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
    /** One entry per path, in their order, each with a reference (null where
        the tree holds no object). False when the lookup itself failed. */
    virtual bool getMultipleDigests(const std::vector<std::string>& paths,
                                    std::vector<ObjectReference<Object>>& out) = 0;
    /** The object at the path and every object below it, each with a
        reference; out is emptied first. False when the lookup itself failed. */
    virtual bool getDeepDigest(const std::string& path, std::vector<ObjectReference<Object>>& out) = 0;

    virtual std::string getProductName() const = 0;
    virtual std::string getProductNameCode() const = 0;
    virtual std::string getProductVersion() const = 0;
    virtual std::string getSystemArchitecture() const = 0;
    virtual std::string getProductModelName() const = 0;
};

} // namespace Calypter
