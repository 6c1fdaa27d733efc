/*
 * Specialises the general server for a product: it installs itself as the server that contexts
 * create, attaches the context's meters, progress and performance selection as children, and
 * answers identity questions from the product's parts. Those parts are fetched once, in the
 * constructor, and kept in productParts. Either part may be absent, and each method then falls
 * back to a neutral answer.
 */
#include "VKMServer.h"

#include "Context/Context.h"
#include "Engine/EngineResources.h"
#include "Engine/SystemMeters.h"
#include "Parameter/ProgressItem.h"
#include "Parameter/ProgressResources.h"
#include "Performance/PerformanceSelect.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"

namespace Calypter
{
namespace
{

// The contexts of a process that links the server library get this server.
[[maybe_unused]] const bool creatorInstalled = [] {
    // Runs during static initialisation; the constant exists only to trigger this call. Servers
    // made this way take the constructor's default platform and ping interval.
    EngineServer::installCreator(
        [](Context& context) -> std::unique_ptr<EngineServer> { return std::make_unique<VKMServer>(&context); });
    return true;
}();

} // namespace

VKMServer::VKMServer(Context* context, InstrumentPlatform* platform, int pingIntervalMs)
    : Server(context, serviceTypeName, platform, pingIntervalMs), productParts(ProductResources::of(context))
{
    // The meters and the progress manager come from the context's resources, so both are skipped
    // without a context. The selection below is asked for in either case.
    if (context != nullptr)
    {
        if (SystemMeters* meters = context->get<EngineResources>().systemMeters)
            appendChild(meters);
        if (ProgressManager* progress = context->get<ProgressResources>().progressManager)
            appendChild(progress);
    }
    if (PerformanceSelect* selection = getPerformanceSelect())
        appendChild(selection);
}

std::string VKMServer::getApiName() const
{
    return apiName;
}

std::int32_t VKMServer::getApiVersion() const
{
    return apiVersion;
}

bool VKMServer::acceptClient(const std::string& clientName, const std::string& clientVersion,
                             std::string& rejectionReason)
{
    ProductServer* product = productParts.server;
    // Without a product server each client is accepted and rejectionReason stays as the caller
    // passed it. Otherwise the product decides and may fill in the reason.
    return product == nullptr || product->acceptClient(clientName, clientVersion, rejectionReason);
}

std::string VKMServer::getProductName() const
{
    const ProductIdentity* product = productParts.identity;
    return product != nullptr ? product->getFamilyName() : std::string();
}

std::string VKMServer::getProductNameCode() const
{
    const ProductIdentity* product = productParts.identity;
    return product != nullptr ? product->getProductNameCode() : std::string();
}

std::string VKMServer::getProductVersion() const
{
    const ProductIdentity* product = productParts.identity;
    // The fallback here is the text "unknown", whereas the other identity getters fall back to an
    // empty string.
    return product != nullptr ? product->getVersionString() : std::string("unknown");
}

std::string VKMServer::getSystemArchitecture() const
{
    const ProductIdentity* product = productParts.identity;
    return product != nullptr ? product->getSystemArchitecture() : std::string();
}

std::string VKMServer::getProductModelName() const
{
    const ProductIdentity* product = productParts.identity;
    return product != nullptr ? product->getModelName() : std::string();
}

void VKMServer::registerProductServices()
{
    // The product makes its own service and receives this server for it. Without a product server
    // nothing is added.
    if (ProductServer* product = productParts.server)
        addService(product->createProductService(*this));
}

} // namespace Calypter
