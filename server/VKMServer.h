#pragma once

#include "Server.h"

namespace Calypter
{

struct ProductResources;

/** The instrument's server: DNS-SD type "_zarv-synth._tcp", API "Calypter
    Development" version 1, and the product's texts, client acceptance and
    product service (from the context's product parts; DefaultProduct's
    answers while the context has no product).

    Linking this class installs the creation function of the contexts'
    servers (EngineServer::installCreator): each context then gets a
    VKMServer on the desktop platform. */
class VKMServer : public Server
{
public:
    static constexpr const char* serviceTypeName = "_zarv-synth._tcp";
    static constexpr const char* apiName = "Calypter Development";
    static constexpr std::int32_t apiVersion = 1;

    /** Appends the context's system meters ("Meters", when it has them),
        its progress manager ("Progress") and then "Current Performance" as
        children. */
    explicit VKMServer(Context* context = nullptr, InstrumentPlatform* platform = nullptr,
                       int pingIntervalMs = defaultPingIntervalMs);

    std::string getApiName() const override;
    std::int32_t getApiVersion() const override;
    bool acceptClient(const std::string& clientName, const std::string& clientVersion,
                      std::string& rejectionReason) override;
    std::string getProductName() const override;
    std::string getProductNameCode() const override;
    std::string getProductVersion() const override;
    std::string getSystemArchitecture() const override;
    std::string getProductModelName() const override;

protected:
    void registerProductServices() override;

private:
    /** The product's parts, taken from the context when the server is made. */
    const ProductResources& productParts;
};

} // namespace Calypter
