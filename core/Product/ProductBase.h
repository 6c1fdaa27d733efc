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

/** The one product of an instrument process, asked for per-product behaviour.
    The constructor installs the object as instance(), the destructor removes
    it; shared code tests instance() for null. */
class ProductBase
{
public:
    ProductBase();
    virtual ~ProductBase();

    ProductBase(const ProductBase&) = delete;
    ProductBase& operator=(const ProductBase&) = delete;

    /** The installed product, or null. */
    static ProductBase* instance();

    /** Part of the engine's global one-time set-up (under the context manager's mutex). */
    virtual void initialiseGlobals() = 0;
    /** Called when the last context is removed, before the shut-down singletons go. */
    virtual void releaseGlobals();
    /** Called at the end of a context's construction. */
    virtual void contextCreated(Context& context);
    /** Whether value changes of change type 1 go to the engine's parameter smoother. */
    virtual bool queuesParameterChanges() const;

    // --- Identity, as the client service reports it ---------------------------
    /** The product's family name ("" unless the product gives one). */
    virtual std::string getFamilyName() const;
    /** A short code of the product; the family name by default. */
    virtual std::string getProductNameCode() const;
    /** The system software's version; "unknown" by default. */
    virtual std::string getVersionString() const;
    virtual std::string getModelName() const;
    virtual std::string getSystemArchitecture() const;

    /** Whether a client that registers is taken; a refusal fills reason. True
        by default. Called on RPC worker threads. */
    virtual bool acceptClient(const std::string& clientName, const std::string& clientVersion,
                              std::string& rejectionReason);

    /** A product-specific RPC service the server registers at each start
        (owned by the caller), or null (the default). */
    virtual rpcz::service* createProductService(Server& server);

    /** The free user storage: by default the local file system's measure
        (free space of the "Internal" volume less the reserve). False when it
        cannot be measured. */
    virtual bool getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex);

    /** The instrument's calibration block; false when the product has none
        (the default). */
    virtual bool getCalibrationData(Context* context, std::string& data);
    /** Takes over a calibration block; false when the product keeps none
        (the default). */
    virtual bool setCalibrationData(Context* context, const std::string& data);
};

} // namespace Calypter
