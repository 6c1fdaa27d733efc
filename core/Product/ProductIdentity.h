#pragma once

#include <cstdint>
#include <string>

namespace Calypter
{

/** Who the product is, as the client service, the stored objects and the
    server name report it. */
class ProductIdentity
{
public:
    virtual ~ProductIdentity() = default;

    /** The product's family name ("" unless the product gives one). */
    virtual std::string getFamilyName() const { return std::string(); }
    /** A short code of the product; the family name by default. */
    virtual std::string getProductNameCode() const { return getFamilyName(); }
    /** The system software's version; "unknown" by default. */
    virtual std::string getVersionString() const { return "unknown"; }
    virtual std::string getModelName() const { return std::string(); }
    virtual std::string getSystemArchitecture() const { return std::string(); }
    /** Whether the server name follows the network node; false. */
    virtual bool derivesServerNameFromNetworkNode() const { return false; }
    /** The server name for a network node number; "". */
    virtual std::string makeServerNameForNetworkNode(int32_t) const { return std::string(); }
};

} // namespace Calypter
