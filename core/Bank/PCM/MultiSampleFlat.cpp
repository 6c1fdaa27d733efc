/*
 * Presents a multisample table of a flat bank through the common interface, with fallbacks for
 * fields the table lacks. bind must run first: it sets the table that the getters read and builds
 * the zones that getKeyZone points into. Until then the name is empty and there are no zones.
 */
#include "Bank/PCM/MultiSampleFlat.h"

#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankMetadata_generated.h"
#include "Utility/ObjectUuid.h"

namespace Calypter
{

void MultiSampleFlat::bind(SampleBankFlat& owner, int32_t position, const Flat::MultiSample* multiSample)
{
    MultiSampleBase::bind(owner, position);
    table = multiSample;
    const auto* keyZones = table != nullptr ? table->keyZones() : nullptr;
    // The zone base class forbids copying, so the vector is made at its full size and moved in.
    // Binding again invalidates zone pointers handed out earlier.
    zones = std::vector<MultiSampleKeyZoneFlat>(keyZones != nullptr ? keyZones->size() : 0);
    for (size_t z = 0; z < zones.size(); ++z)
    {
        const Flat::KeyZone* zone = keyZones->Get(static_cast<uint32_t>(z));
        const Flat::SampleRef* ref = zone->sampleRef();
        zones[z].bind(zone, ref != nullptr ? owner.getSample(ref->sampleIndex()) : nullptr);
    }
    // Keeps a second bind from appending to the earlier labels.
    labels.clear();
    if (const auto* texts = table != nullptr ? table->labels() : nullptr)
        for (const auto* text : *texts)
            labels.push_back(text->str());
}

std::string MultiSampleFlat::getName() const
{
    return table != nullptr && table->name() != nullptr ? table->name()->str() : std::string();
}

std::string MultiSampleFlat::getVendorName() const
{
    if (table != nullptr && table->vendorName() != nullptr)
        return table->vendorName()->str();
    return std::string(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord));
}

MultiSampleKeyZoneBase* MultiSampleFlat::getKeyZone(int32_t index) const
{
    return index >= 0 && static_cast<size_t>(index) < zones.size() ? &zones[static_cast<size_t>(index)] : nullptr;
}

Poco::UUID MultiSampleFlat::getUuid() const
{
    Poco::UUID uuid;
    // Stored bytes that uuidFromBytes rejects are treated like missing ones.
    if (table != nullptr && table->uuid() != nullptr && uuidFromBytes(table->uuid()->str(), uuid))
        return uuid;
    return MultiSampleBase::getUuid();
}

uint8_t MultiSampleFlat::getTypeCode() const
{
    return table != nullptr ? table->typeCode() : 0;
}

} // namespace Calypter
