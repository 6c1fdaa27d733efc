/*
 * Supplies fallback platform behaviour: a wildcard bind address, a refused update and an ignored
 * clock change.
 */
#include "Platform/InstrumentPlatform.h"

namespace Calypter
{

std::string InstrumentPlatform::getBindAddress() const
{
    return "*";
}

bool InstrumentPlatform::startSystemUpdate(const Poco::Path&, std::string& resultText)
{
    resultText.clear();
    return false;
}

void InstrumentPlatform::setSystemDateTime(const std::tm&)
{
}

InstrumentPlatform& InstrumentPlatform::desktop()
{
    // Built once, on the first call, even with racing threads.
    static InstrumentPlatform platform;
    return platform;
}

} // namespace Calypter
