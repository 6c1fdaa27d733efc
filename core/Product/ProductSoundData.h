#pragma once

#include <atomic>
#include <cstdint>

namespace Poco
{
class UUID;
}

namespace Calypter
{

class Context;
class PoolObject;
class ProgressItem;

/** The product's part of the sound data: the preload on the engine's
    preload thread and how the sample banks treat their data. */
class ProductSoundData
{
public:
    virtual ~ProductSoundData() = default;

    /** The preload of sound data: under the context's write lock creates the
        progress item "Loading Sound Data" (extra units plus sample-bank
        units); unless cancelled, preloads the sample banks once per product
        (until the product's releaseGlobals), then the product's own data;
        deletes the item under the write lock again. On the engine's preload
        thread. */
    virtual void preloadSoundData(Context& context, const std::atomic<bool>& cancel) = 0;
    /** Progress units of the product's own data; 0 by default. */
    virtual int32_t getExtraPreloadUnits(Context&) { return 0; }
    /** Progress units (bytes) of the context's sample banks:
        SampleBankManager::loadBanksForProduct plus 5 MiB per PCM data file;
        0 while the context has no sample-bank manager. */
    virtual int32_t getSampleBankPreloadUnits(Context& context) = 0;
    /** Unless cancelled, loads the banks' data
        (SampleBankManager::loadBanksWithProgress), then (still not cancelled)
        opens every PCM data file; nothing while the context has no
        sample-bank manager. */
    virtual void preloadSampleBanks(Context& context, ProgressItem& progress, const std::atomic<bool>& cancel) = 0;
    /** Whether sample collections marked for preloading are loaded into
        sample memory; true. */
    virtual bool preloadsSampleCollections() const { return true; }
    /** The product's own preload, last; nothing by default. */
    virtual void preloadProductData(Context&, ProgressItem&) {}

    /** Whether the sample-bank manager loads and finds banks; true. */
    virtual bool usesSampleBanks(int32_t) const { return true; }
    /** Whether sample-start data that nobody references any more stays
        cached (force: the caller asks for it to go); true. Any thread. */
    virtual bool keepsSampleStartData(const PoolObject&, bool) const { return true; }
    /** Whether a sample collection's bank is factory content, whose 16-bit
        sample words are scrambled (voices then play its unencoded data with
        the sample scramble mask): false only when byte 4 of its UUID (the
        bank number of a built-in collection) is 2. */
    virtual bool isSampleBankAvailable(const Poco::UUID& collection) const;
};

} // namespace Calypter
