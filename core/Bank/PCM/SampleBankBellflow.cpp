/*
 * Holds the multisamples, key zones and samples of a bank that is filled while it is already
 * registered. The constructor only settles the identity and the folder; allocate then sizes the
 * three lists, and the lookups return null outside them. Objects are held by pointer, so those
 * that survive a resize keep their addresses.
 */
#include "Bank/PCM/SampleBankBellflow.h"

#include <Poco/Path.h>

#include <algorithm>

namespace Calypter
{

SampleBankBellflow::SampleBankBellflow(Context* owner, uint16_t collectionIndex, const Poco::Path& collectionsFolder)
    : SampleBankBase(owner)
{
    // The collection UUID in the next step is built from these values, so they must be set first.
    setCollection(0, collectionIndex);
    Poco::Path folder = getUuidFolderPath(collectionsFolder, getCollectionUuid());
    folder.makeAbsolute();
    folderPath = folder.toString();
    // dataFilePath adds its own slash. The size test keeps the root path "/" from becoming empty.
    while (folderPath.size() > 1 && folderPath.back() == '/')
        folderPath.pop_back();
}

SampleBankBellflow::~SampleBankBellflow()
{
    // The samples and multisamples were made with a reference to this bank, so they are deleted
    // while it still exists as its full type.
    sampleList.clear();
    keyZoneList.clear();
    multiSampleList.clear();
}

MultiSampleBellflow* SampleBankBellflow::multiSampleAt(int32_t index) const
{
    return index >= 0 && static_cast<size_t>(index) < multiSampleList.size()
               ? multiSampleList[static_cast<size_t>(index)].get()
               : nullptr;
}

MultiSampleKeyZoneBellflow* SampleBankBellflow::getKeyZone(int32_t index) const
{
    return index >= 0 && static_cast<size_t>(index) < keyZoneList.size() ? keyZoneList[static_cast<size_t>(index)].get()
                                                                           : nullptr;
}

SampleBellflow* SampleBankBellflow::sampleAt(int32_t index) const
{
    return index >= 0 && static_cast<size_t>(index) < sampleList.size() ? sampleList[static_cast<size_t>(index)].get()
                                                                          : nullptr;
}

// Links are cut first, then the lists shrink, then they grow. Shrinking earlier would leave
// surviving zones or samples with pointers to deleted samples.
void SampleBankBellflow::allocate(int32_t multiSamples, int32_t keyZones, int32_t samples)
{
    const size_t m = static_cast<size_t>(std::max(0, multiSamples));
    const size_t k = static_cast<size_t>(std::max(0, keyZones));
    const size_t s = static_cast<size_t>(std::max(0, samples));
    // Zones and samples that go are first forgotten by whoever points at them.
    for (auto& zone : keyZoneList)
        if (zone->getSample() != nullptr && zone->record.sampleIndex >= s)
            zone->setSample(nullptr);
    // The record's index decides: with 5 samples left, a link to sample 4 stays and one to sample
    // 5 is cleared.
    for (auto& sample : sampleList)
        if (sample->sharedSample != nullptr && sample->record.sharedSampleIndex >= s)
            sample->sharedSample = nullptr;
    multiSampleList.resize(std::min(multiSampleList.size(), m));
    keyZoneList.resize(std::min(keyZoneList.size(), k));
    sampleList.resize(std::min(sampleList.size(), s));
    // The current size is the new object's own index: growing from 3 to 5 makes numbers 3 and 4.
    while (multiSampleList.size() < m)
        multiSampleList.push_back(
            std::make_unique<MultiSampleBellflow>(*this, static_cast<int32_t>(multiSampleList.size())));
    while (keyZoneList.size() < k)
        keyZoneList.push_back(std::make_unique<MultiSampleKeyZoneBellflow>());
    while (sampleList.size() < s)
        sampleList.push_back(std::make_unique<SampleBellflow>(*this));
}

} // namespace Calypter
