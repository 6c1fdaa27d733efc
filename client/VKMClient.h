#pragma once

#include "Client.h"

namespace Calypter
{

/** The instrument client of the updater: accepts servers of the API
    "Calypter Development", version 1. */
class VKMClient : public Client
{
public:
    static constexpr const char* apiName = "Calypter Development";
    static constexpr int32_t apiVersion = 1;

    explicit VKMClient(const Timing& timing = Timing());
    ~VKMClient() override;

    const char* getApiName() const override;
    int32_t getApiVersion() const override;
};

} // namespace Calypter
