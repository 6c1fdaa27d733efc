#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rpcz
{
class service;
}

namespace Calypter
{

class Context;
class ProgressItem;
class Server;
class ServerObject;

/** A product's own per-engine data, made by ProductBase::createEngineData
    and handed back to ProductBase::processBlock every block. */
class ProductEngineData
{
public:
    virtual ~ProductEngineData() = default;
};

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
    /** Called when the last context is removed, before the shut-down singletons
        go; the base clears the preload-done flag, so that the next preload
        loads the sample banks again. */
    virtual void releaseGlobals();
    /** Called at the end of a context's construction. */
    virtual void contextCreated(Context& context);
    /** Whether value changes of change type 1 go to the engine's parameter smoother. */
    virtual bool queuesParameterChanges() const;

    // --- The engine's life cycle --------------------------------------------
    /** The product's per-engine data (owned by the engine), or null (the default). */
    virtual std::unique_ptr<ProductEngineData> createEngineData();
    /** The product's settings object (owned by the engine; the engine inserts
        it below the server object), or null. Called under the context's
        write lock during the engine's initialisation. */
    virtual std::unique_ptr<ServerObject> createProductSettings(Context& context) = 0;
    /** Called at the end of the engine's initialisation, before the server starts. */
    virtual void engineInitialised(Context& context) = 0;
    /** The product's part of every audio block, last in the engine's block
        work; audio thread. Nothing by default. */
    virtual void processBlock(Context& context, ProductEngineData* data);
    /** Whether the engine reads and writes "Calypter.preferences" and the
        product's ".settings" file; true by default. */
    virtual bool usesSettingsFiles() const;
    /** The name of the factory sound file imported by a factory recall; ""
        (the default) for none. */
    virtual std::string getFactorySoundFile() const;
    /** Called at the start and the end of the engine's factory recall; the
        three values are the recall's own. Nothing by default. */
    virtual void factoryRecallStarted(int32_t first, int32_t second, int32_t third);
    virtual void factoryRecallFinished();

    // --- Sound-data preload -------------------------------------------------
    /** The preload of sound data: under the context's write lock creates the
        progress item "Loading Sound Data" (extra units plus sample-bank
        units); unless cancelled, preloads the sample banks once per product
        (until releaseGlobals), then the product's own data; deletes the item
        under the write lock again. On the engine's preload thread. */
    void preloadSoundData(Context& context, const std::atomic<bool>& cancel);
    /** Progress units of the product's own data; 0 by default. */
    virtual int32_t getExtraPreloadUnits(Context& context);
    /** Progress units of the context's sample banks; 0 while the context has
        no sample-bank manager. */
    virtual int32_t getSampleBankPreloadUnits(Context& context);
    /** Loads the context's sample banks with progress; nothing while the
        context has no sample-bank manager. */
    virtual void preloadSampleBanks(Context& context, ProgressItem& progress, const std::atomic<bool>& cancel);
    /** The product's own preload, last; nothing by default. */
    virtual void preloadProductData(Context& context, ProgressItem& progress);
    /** Whether the sample banks have been preloaded since the last releaseGlobals. */
    bool isPreloadDone();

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

private:
    std::mutex productMutex;
    bool preloadDone = false;
};

} // namespace Calypter
