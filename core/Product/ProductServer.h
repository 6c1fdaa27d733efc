#pragma once

#include <cstdint>
#include <string>

namespace rpcz
{
class service;
}

namespace Calypter
{

class Context;
class Server;

/** What the instrument's server and its services ask of the product. */
class ProductServer
{
public:
    virtual ~ProductServer() = default;

    /** Whether a client that registers is taken; a refusal fills reason. True
        by default. Called on RPC worker threads. */
    virtual bool acceptClient(const std::string&, const std::string&, std::string&) { return true; }
    /** A product-specific RPC service the server registers at each start
        (owned by the caller), or null (the default). */
    virtual rpcz::service* createProductService(Server&) { return nullptr; }
    /** The free user storage: by default the local file system's measure
        (free space of the "Internal" volume less the reserve). False when it
        cannot be measured. */
    virtual bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex);
    /** The instrument's calibration block; false when the product has none
        (the default). */
    virtual bool getCalibrationData(Context*, std::string&) { return false; }
    /** Takes over a calibration block; false when the product keeps none
        (the default). */
    virtual bool setCalibrationData(Context*, const std::string&) { return false; }
};

} // namespace Calypter
