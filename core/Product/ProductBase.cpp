#include "Product/ProductBase.h"

#include "FileSystem/FileSystem.h"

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
}

void ProductBase::contextCreated(Context&)
{
}

bool ProductBase::queuesParameterChanges() const
{
    return false;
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
