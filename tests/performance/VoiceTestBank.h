#pragma once

#include "../samples/TestBank.h"
#include "../support/TempFolder.h"
#include "Bank/PCM/SampleResources.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBankMetadata.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Context/Context.h"
#include "Object/ServerObject.h"
#include "Utility/ObjectUuid.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace VoiceTest
{

namespace Meta = Calypter::SampleBankMetadata;

/** The root of a model tree in a context. */
class Root : public Calypter::ServerObject
{
public:
    explicit Root(Calypter::Context& context) : ServerObject("Root"), context(context) {}
    /** Deletes the objects it holds. */
    ~Root() override { removeChildren(0, getNumChildren(), true); }
    Calypter::Context* getContext() const override { return &context; }

private:
    Calypter::Context& context;
};

/** A mono 16-bit sample of frames frames at byte offset dataOffset of PCM
    file 0, with a start cache of cacheFrames frames at each start point. */
inline Meta::Sample monoSample(uint32_t dataOffset, uint32_t frames, const std::vector<uint32_t>& cachedStarts,
                               int32_t cacheFrames)
{
    Meta::Sample sample;
    sample.data.dataOffset = dataOffset;
    sample.data.dataFrameCount = frames;
    sample.data.bytesPerSample = 2;
    sample.data.channels = 1;
    for (const uint32_t start : cachedStarts)
        sample.data.startCaches.push_back(
            {0, static_cast<int32_t>(dataOffset + start * 2), static_cast<int32_t>(dataOffset + (start + cacheFrames) * 2 - 1)});
    sample.frameCount = frames;
    sample.oneShot = true;
    return sample;
}

/** A key zone of keys bottom..top playing sample, recorded at root. */
inline Meta::KeyZone keyZone(uint16_t sample, uint8_t bottom, uint8_t top, uint8_t root = 69)
{
    Meta::KeyZone zone;
    zone.sampleIndex = sample;
    zone.bottomKey = bottom;
    zone.topKey = top;
    zone.originalKey = root;
    return zone;
}

/** A collection (bank id 0 or 2, index) in a folder of the temporary root:
    its metadata, PCM file 0 of imageBytes bytes; opened and registered with
    the context's sample banks, its PCM file open. Null when that failed. */
inline Calypter::SampleBankBase* installBank(Calypter::Context& context, const std::string& root, Meta::Bank bank,
                                             uint8_t bankId, int32_t imageBytes)
{
    bank.vendorName = bankId == 2 ? "User" : "Zarv";
    const uint16_t index = static_cast<uint16_t>(bank.collectionIndex);
    const std::string folder = root + "/" + Calypter::collectionFolderName(bankId, index);
    Poco::File(folder).createDirectories();
    const Poco::UUID collection =
        Calypter::uuidFromByteArray(Calypter::builtInUuidBytes(bankId, 1, index, 0xFFFFFFFFu));
    const std::vector<uint8_t> bytes = Meta::build(bank);
    const std::string path = folder + "/" + collection.toString();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string image(static_cast<size_t>(imageBytes), '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7);
    SampleTest::TestBank writer(nullptr, folder, bankId, index, 0);
    if (!writer.writeImage(0, image))
        return nullptr;
    Calypter::SampleBankManager& banks = *context.get<Calypter::SampleResources>().sampleBankManager;
    if (!banks.openCollectionMetadataFile(Poco::Path(path)))
        return nullptr;
    Calypter::SampleBankBase* opened = banks.findBank(collection);
    if (opened != nullptr)
        opened->getFileDescriptor(0);
    return opened;
}

/** The built-in UUID of multisample index of a collection. */
inline Poco::UUID multiSampleUuid(uint8_t bankId, uint16_t collection, uint32_t index)
{
    return Calypter::uuidFromByteArray(Calypter::builtInUuidBytes(bankId, 2, collection, index));
}

/** Loads every start cache of the sample on the calling thread. */
inline void loadStartCaches(const Calypter::SampleBase& sample)
{
    Calypter::SampleDataSourceBase& source = *sample.getDataSource();
    for (int32_t i = 0; i < source.getNumStartCaches(); ++i)
        source.getStartCache(i).reload();
}

/** The references of the start cache that holds frame of the sample. */
inline int32_t referencesAt(const Calypter::SampleBase& sample, int32_t frame)
{
    const Calypter::SampleStartCache* cache = sample.getDataSource()->findStartCache(frame, false);
    return cache != nullptr ? cache->getUseCount() : -1;
}

} // namespace VoiceTest
