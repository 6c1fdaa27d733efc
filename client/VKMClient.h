#pragma once

#include "Client.h"

namespace Calypter
{

/** The instrument client of the updater: accepts servers of the API
    "Calypter Development", version 1. A derived class disconnects in its own
    destructor, as this one does (see ~Client). */
class VKMClient : public Client
{
public:
    static constexpr const char* apiName = "Calypter Development";
    static constexpr int32_t apiVersion = 1;

    explicit VKMClient(const Timing& timing = Timing());
    /** Disconnects (ending the "Client" thread) before the base part goes. */
    ~VKMClient() override;

    const char* getApiName() const override;
    int32_t getApiVersion() const override;
};

} // namespace Calypter
