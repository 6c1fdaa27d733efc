/*
 * Keeps a bank's identity and the table of descriptors for its PCM files. The bank UUID stores
 * vendor and collection index, and the collection UUID and file names are derived from it, so
 * setCollection has to run before either is asked for. Descriptors are opened on first request or
 * all at once, and an entry of -1 means not open. Changes to the table take no lock here.
 */
#include "Bank/PCM/SampleBankBase.h"

#include "Bank/PCM/SampleResources.h"
#include "Context/Context.h"
#include "Parameter/ProgressItem.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace Calypter
{

SampleBankBase::SampleBankBase(Context* owner)
    : context(owner), sampleRole(owner != nullptr ? owner->get<SampleResources>() : Context::emptyRole<SampleResources>()),
      productParts(ProductResources::of(owner))
{
    // The maker word fills the leading bytes, which is one of the marks by which a built-in UUID
    // is recognised.
    std::copy(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord), bankUuid.begin());
}

SampleBankBase::~SampleBankBase()
{
    for (int& fd : fileDescriptors)
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
}

bool SampleBankBase::loadPrecache(ProgressItem*, const std::atomic<bool>&)
{
    return false;
}

std::string SampleBankBase::getVendorName() const
{
    switch (getBankId())
    {
    case 0:
        return std::string(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord));
    case 1:
        return "Dunmo";
    case 2:
        return "User";
    default:
        return "Unknown";
    }
}

uint16_t SampleBankBase::getCollectionIndex() const
{
    // The index is stored low byte first: bytes 0x34 and 0x12 read as 0x1234. setCollection writes
    // the same order, and the two must stay in step.
    return static_cast<uint16_t>(bankUuid[BuiltInUuid::collectionIndexByte]
                                 | (bankUuid[BuiltInUuid::collectionIndexByte + 1] << 8));
}

void SampleBankBase::setCollection(uint8_t bankId, uint16_t collectionIndex)
{
    bankUuid[BuiltInUuid::vendorByte] = bankId;
    bankUuid[BuiltInUuid::collectionIndexByte] = static_cast<unsigned char>(collectionIndex & 0xFF);
    bankUuid[BuiltInUuid::collectionIndexByte + 1] = static_cast<unsigned char>(collectionIndex >> 8);
}

Poco::UUID SampleBankBase::getCollectionUuid() const
{
    return uuidFromByteArray(builtInUuidBytes(getBankId(), BuiltInUuid::storageTypeCollection, getCollectionIndex(),
                                              BuiltInUuid::collectionObjectIndex));
}

bool SampleBankBase::isFactoryBank() const
{
    // A product with sound data decides alone, so its answer also holds for bank id 2.
    if (const ProductSoundData* product = productParts.soundData)
        return product->isSampleBankAvailable(getCollectionUuid());
    return getBankId() != 2;
}

std::string SampleBankBase::dataFilePath(uint32_t fileIndex) const
{
    if (isSingleFile())
        return folderPath;
    // Each file index yields its own UUID and therefore its own file name within the folder.
    const UuidBytes bytes =
        builtInUuidBytes(getBankId(), BuiltInUuid::storageTypeMonolithicPcm, getCollectionIndex(), fileIndex);
    return folderPath + "/" + uuidFromByteArray(bytes).toString();
}

int SampleBankBase::openDataFile(int32_t fileIndex)
{
    // The precache index 0xFFFFFFFE converted to int32_t is -2, so the precache file gets no entry
    // in this table.
    if (fileIndex < 0)
        return -1;
    const size_t index = static_cast<size_t>(fileIndex);
    // Opening index 2 on an empty table leaves entries 0 and 1 at -1.
    if (fileDescriptors.size() <= index)
        fileDescriptors.resize(index + 1, -1);
    // Closing first keeps the old descriptor from leaking when the entry is overwritten.
    closeDataFile(fileIndex);
    fileDescriptors[index] = ::open(dataFilePath(static_cast<uint32_t>(fileIndex)).c_str(), O_RDONLY | O_CLOEXEC);
    return fileDescriptors[index];
}

int SampleBankBase::getFileDescriptor(int32_t fileIndex)
{
    if (fileIndex >= 0 && static_cast<size_t>(fileIndex) < fileDescriptors.size()
        && fileDescriptors[static_cast<size_t>(fileIndex)] != -1)
        return fileDescriptors[static_cast<size_t>(fileIndex)];
    // A failed open leaves -1 in the entry, so the next request tries again.
    return openDataFile(fileIndex);
}

void SampleBankBase::closeDataFile(int32_t fileIndex)
{
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= fileDescriptors.size())
        return;
    int& fd = fileDescriptors[static_cast<size_t>(fileIndex)];
    if (fd >= 0)
        ::close(fd);
    // The entry is reset so that the destructor or a second call does not close a number the
    // system may have given to another file.
    fd = -1;
}

void SampleBankBase::openAllDataFiles(ProgressItem* progress, int32_t bytesPerFile, const std::atomic<bool>& cancel)
{
    for (int32_t index = 0; index < getPcmFileCount(); ++index)
    {
        if (cancel.load())
            return;
        // The result is not looked at: a file that fails to open still counts as progress, and
        // getFileDescriptor can retry it later.
        openDataFile(index);
        if (progress != nullptr)
        {
            Context::WriteLock lock(context);
            progress->addDone(bytesPerFile);
        }
    }
}

void SampleBankBase::setPcmFileCount(int32_t count)
{
    const size_t size = static_cast<size_t>(std::max(0, count));
    // The entries are plain integers, so shrinking the vector would not close them; going from 5
    // to 3 closes 3 and 4 first.
    for (size_t i = size; i < fileDescriptors.size(); ++i)
        closeDataFile(static_cast<int32_t>(i));
    fileDescriptors.resize(size, -1);
}

} // namespace Calypter
