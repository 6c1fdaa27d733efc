#include "Bank/PCM/MultiSampleBase.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Parameter/ObjectUuid.h"

#include <algorithm>

namespace Calypter
{

Poco::UUID MultiSampleBase::getUuid() const
{
    UuidBytes bytes{};
    std::copy(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord), bytes.begin());
    bytes[BuiltInUuid::vendorByte] = bank.getBankId();
    bytes[BuiltInUuid::storageTypeByte] = 2;
    const uint16_t collection = bank.getCollectionIndex();
    bytes[BuiltInUuid::collectionIndexByte] = static_cast<unsigned char>(collection & 0xFF);
    bytes[BuiltInUuid::collectionIndexByte + 1] = static_cast<unsigned char>(collection >> 8);
    const uint32_t objectIndex = static_cast<uint32_t>(index);
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(BuiltInUuid::objectIndexByte + i)] =
            static_cast<unsigned char>((objectIndex >> (8 * i)) & 0xFF);
    return uuidFromByteArray(bytes);
}

} // namespace Calypter
