#include "Product/ProductBase.h"

#include "Engine/Context.h"
#include "FileSystem/FileSystem.h"
#include "Object/ProgressItem.h"
#include "Object/ServerObject.h"

#include <atomic>

namespace Calypter
{
namespace
{
std::atomic<ProductBase*> installed{nullptr};
}

ProductBase::ProductBase()
{
    installed.store(this);
}

ProductBase::~ProductBase()
{
    ProductBase* self = this;
    installed.compare_exchange_strong(self, nullptr);
}

ProductBase* ProductBase::instance()
{
    return installed.load();
}

void ProductBase::releaseGlobals()
{
    std::lock_guard<std::mutex> guard(productMutex);
    preloadDone = false;
}

void ProductBase::contextCreated(Context&)
{
}

bool ProductBase::queuesParameterChanges() const
{
    return false;
}

std::unique_ptr<ProductEngineData> ProductBase::createEngineData()
{
    return nullptr;
}

void ProductBase::processBlock(Context&, ProductEngineData*)
{
}

bool ProductBase::usesSettingsFiles() const
{
    return true;
}

std::string ProductBase::getFactorySoundFile() const
{
    return std::string();
}

void ProductBase::factoryRecallStarted(int32_t, int32_t, int32_t)
{
}

void ProductBase::factoryRecallFinished()
{
}

void ProductBase::preloadSoundData(Context& context, const std::atomic<bool>& cancel)
{
    const int32_t total = getExtraPreloadUnits(context) + getSampleBankPreloadUnits(context);
    std::unique_ptr<GlobalProgressItem> progress;
    {
        Context::WriteLock lock(context);
        progress = std::make_unique<GlobalProgressItem>(context, "Loading Sound Data", total);
    }
    // The item goes under the write lock however the preload ends.
    struct Release
    {
        Context& context;
        std::unique_ptr<GlobalProgressItem>& item;
        ~Release()
        {
            Context::WriteLock lock(context);
            item.reset();
        }
    } release{context, progress};

    if (!cancel.load())
    {
        std::lock_guard<std::mutex> guard(productMutex);
        if (!preloadDone)
        {
            preloadSampleBanks(context, *progress, cancel);
            preloadDone = true;
        }
    }
    if (!cancel.load())
        preloadProductData(context, *progress);
}

int32_t ProductBase::getExtraPreloadUnits(Context&)
{
    return 0;
}

int32_t ProductBase::getSampleBankPreloadUnits(Context&)
{
    return 0;
}

void ProductBase::preloadSampleBanks(Context&, ProgressItem&, const std::atomic<bool>&)
{
}

void ProductBase::preloadProductData(Context&, ProgressItem&)
{
}

bool ProductBase::isPreloadDone()
{
    std::lock_guard<std::mutex> guard(productMutex);
    return preloadDone;
}

std::string ProductBase::getFamilyName() const
{
    return std::string();
}

std::string ProductBase::getProductNameCode() const
{
    return getFamilyName();
}

std::string ProductBase::getVersionString() const
{
    return "unknown";
}

std::string ProductBase::getModelName() const
{
    return std::string();
}

std::string ProductBase::getSystemArchitecture() const
{
    return std::string();
}

bool ProductBase::acceptClient(const std::string&, const std::string&, std::string&)
{
    return true;
}

rpcz::service* ProductBase::createProductService(Server&)
{
    return nullptr;
}

bool ProductBase::getAvailableUserStorageSpace(std::uint64_t& bytes, std::int32_t deviceIndex)
{
    return FileSystem::getInstance().getAvailableUserStorageSpace(bytes, deviceIndex);
}

bool ProductBase::getCalibrationData(Context*, std::string&)
{
    return false;
}

bool ProductBase::setCalibrationData(Context*, const std::string&)
{
    return false;
}

} // namespace Calypter
