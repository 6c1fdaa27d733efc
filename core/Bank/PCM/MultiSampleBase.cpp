#include "Bank/PCM/MultiSampleBase.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Utility/ObjectUuid.h"


namespace Calypter
{

Poco::UUID MultiSampleBase::getUuid() const
{
    if (bank == nullptr)
        return Poco::UUID::null();
    const UuidBytes bytes =
        builtInUuidBytes(bank->getBankId(), 2, bank->getCollectionIndex(), static_cast<uint32_t>(index));
    return uuidFromByteArray(bytes);
}

} // namespace Calypter
