/*
 * Decodes fixed-size big-endian records into the arrays of a legacy bank and derives the values
 * that go with them, such as data lengths, key ranges, percentages and database rows. The records
 * depend on each other: a key zone looks up its multisample and its neighbours in what is already
 * stored, and a sample can lengthen the data of the sample it shares. The record pointers carry no
 * length, so the byte offsets used here rely on the caller passing a complete record.
 */
#include "Bank/PCM/LegacyImageRecords.h"

#include "Bank/PCM/SampleBankBellflow.h"
#include "Bank/PCM/SampleCodec.h"
#include "Bank/PCM/SampleRate.h"
#include "Utility/ObjectUuid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Calypter
{
namespace LegacyImageRecords
{
namespace
{

uint16_t be16(const uint8_t* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

uint32_t be32(const uint8_t* bytes)
{
    // Each byte is widened before its shift, because a first byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isTrimmed(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '-' || c == '_';
}

MultiSampleBellflow::Record multiSampleRecordOf(const uint8_t* record)
{
    MultiSampleBellflow::Record stored;
    stored.firstZone = be16(record);
    stored.zoneCount = record[2];
    stored.typeCode = record[3];
    std::memcpy(stored.name.data(), record + 4, stored.name.size());
    return stored;
}

} // namespace

// The passes run in a fixed order from the end: "Piano -L " loses its white space, then "-L", then
// the blank before it, leaving "Piano". The suffix comes off only once, so "A-L-R" becomes "A-L",
// and a bare "-L" stays as it is because it is too short.
std::string normalizeLegacyName(const std::string& text)
{
    std::string name = text;
    while (!name.empty() && isBlank(name.back()))
        name.pop_back();
    const size_t n = name.size();
    if (n > 2 && name[n - 2] == '-' && (name[n - 1] == 'L' || name[n - 1] == 'R'))
        name.resize(n - 2);
    while (!name.empty() && isTrimmed(name.back()))
        name.pop_back();
    return name;
}

float scaledPercent(int32_t value)
{
    // Rounding happens in whole tenths: 50 gives 505.05, then 505 and so 50.5, while 99 gives 1000
    // and so 100.
    return static_cast<float>(std::lroundf(static_cast<float>(value) * 10.10101f)) * 0.1f;
}

float centredPercent(int32_t value)
{
    // The two halves need different steps, since 64 values lie below the centre and 63 above it:
    // 32 gives -50, and 127 gives 63 steps of 1.5873017, about 100.
    if (value == 64)
        return 0.0f;
    if (value > 64)
        return static_cast<float>(value - 64) * 1.5873017f;
    return static_cast<float>(64 - value) * -1.5625f;
}

Poco::UUID multiSampleUuid(uint16_t collectionIndex, uint32_t index)
{
    return uuidFromByteArray(builtInUuidBytes(0, 2, collectionIndex, index));
}

bool applySampleRecord(SampleBankBellflow& bank, int32_t index, const uint8_t* record)
{
    SampleBellflow* sample = bank.sampleAt(index);
    if (sample == nullptr)
        return false;
    // Everything is decoded into a local record and checked before the bank's sample is touched.
    SampleBellflow::Record r;
    r.sampleRate = be32(record);
    r.loopTuneCents = static_cast<int8_t>(record[4]);
    r.flags = record[5];
    r.channels = record[6];
    r.bytesPerSample = record[7];
    r.start = be32(record + 8);
    r.additionalStart1 = be32(record + 12);
    r.loopStart = be32(record + 16);
    r.frameCount = be32(record + 20);
    r.reverseStart = be32(record + 24);
    r.reverseEnd = be32(record + 28);
    for (size_t i = 0; i < r.additionalStarts.size(); ++i)
        r.additionalStarts[i] = be32(record + 32 + 4 * i);
    r.startType7 = be32(record + 52);
    r.startType8 = be32(record + 56);
    r.dataOffset = be32(record + 60);
    r.fileIndex = be16(record + 64);
    r.loopTuneTenths = static_cast<int8_t>(record[66]);
    r.coefficients0 = {static_cast<int16_t>(be16(record + 68)), static_cast<int16_t>(be16(record + 70))};
    r.gain0 = static_cast<int32_t>(be32(record + 72));
    r.coefficients1 = {static_cast<int16_t>(be16(record + 76)), static_cast<int16_t>(be16(record + 78))};
    r.gain1 = static_cast<int32_t>(be32(record + 80));
    r.sharedSampleIndex = be16(record + 84);
    // The bank's arrays and the metadata's 8-bit file index bound what a record may say.
    if ((r.channels != 1 && r.channels != 2) || r.bytesPerSample == 0 || r.fileIndex > 255
        || (r.sharedSampleIndex != ownDataIndex && r.sharedSampleIndex >= bank.getNumSamples()))
        return false;

    sample->record = r;
    // The data must cover both directions, so the larger of the forward length and the reverse end
    // counts.
    sample->ownData.dataFrameCount = static_cast<int32_t>(std::max(r.frameCount, r.reverseEnd));
    sample->sharedSample = nullptr;
    if (r.sharedSampleIndex != ownDataIndex)
    {
        SampleBellflow* shared = bank.sampleAt(r.sharedSampleIndex);
        // A sample that names itself plays its own data.
        if (shared != sample)
        {
            sample->sharedSample = shared;
            // Shared data must reach as far as the longer user: with 1000 frames here and 800
            // there, the shared count becomes 1000. It is only raised here, not lowered.
            if (static_cast<uint32_t>(sample->ownData.dataFrameCount)
                > static_cast<uint32_t>(shared->ownData.getDataFrameCount()))
                shared->ownData.dataFrameCount = sample->ownData.dataFrameCount;
        }
    }
    sample->ownData.pitch16 = pitchOffsetForRate(static_cast<int32_t>(r.sampleRate));
    SampleDataSourceBase* source = sample->getDataSource();
    // Whether there are start states, and for how many channels, is asked of the data source and
    // not taken from this record's own flags and channels.
    if (source->hasChannelInfo())
    {
        SampleCodec::computeStartStates(*sample, 0, sample->startStateTable);
        if (source->getChannels() == 2)
            SampleCodec::computeStartStates(*sample, 1, sample->startStateTable);
    }
    source->buildStartCaches(sample->getStarts(), static_cast<int32_t>(r.frameCount), sample->isCachedWhole(),
                             sample->isReverse());
    return true;
}

bool applyKeyZoneRecord(SampleBankBellflow& bank, int32_t z, const uint8_t* record)
{
    MultiSampleKeyZoneBellflow* zone = bank.getKeyZone(z);
    if (zone == nullptr)
        return false;
    MultiSampleKeyZoneBellflow::Record& r = zone->record;
    r.sampleIndex = be16(record);
    r.channelSelect = record[2];
    r.topKey = record[3];
    r.originalKey = record[4];
    r.zoneFlags = record[5];
    r.tuneCents = static_cast<int16_t>(be16(record + 6));
    r.levelByte1 = static_cast<int8_t>(record[8]);
    r.extraCentred = record[9];
    for (size_t i = 0; i < r.extraBytes.size(); ++i)
        r.extraBytes[i] = static_cast<int8_t>(record[11 + i]);
    r.tuneTenths = static_cast<int8_t>(record[20]);
    r.levelByte2 = static_cast<int8_t>(record[21]);
    zone->levelPercent = {scaledPercent(r.levelByte1), scaledPercent(r.levelByte2)};
    zone->extraValues[0] = centredPercent(r.extraCentred);
    // Place 0 holds the centred value, so the extra bytes fill the places from 1 on.
    for (size_t i = 0; i < r.extraBytes.size(); ++i)
        zone->extraValues[i + 1] = scaledPercent(r.extraBytes[i]);
    zone->setSample(bank.sampleAt(r.sampleIndex));
    // Unlike a sample record, a key zone record is checked after it is stored, so false does not
    // mean that the zone is unchanged.
    if (r.sampleIndex >= bank.getNumSamples())
        return false;

    MultiSampleBellflow* owner = nullptr;
    // Finds the first multisample whose range from firstZone up to, but not including, firstZone +
    // zoneCount holds z. The multisample records must therefore be applied before their key zones.
    for (int32_t m = 0; m < bank.getNumMultiSamples() && owner == nullptr; ++m)
    {
        MultiSampleBellflow* candidate = bank.multiSampleAt(m);
        const int32_t first = candidate->record.firstZone;
        if (first <= z && z < first + candidate->record.zoneCount)
            owner = candidate;
    }
    if (owner == nullptr)
        return false;
    // A record carries only a top key; the bottom key follows from the zone before it. With top
    // keys 47 and 71 the second zone starts at 48. The next zone's bottom key is updated as well,
    // so the zones of one multisample may arrive in any order.
    const int32_t position = z - owner->record.firstZone;
    if (position == 0)
        zone->bottomKey = 0;
    else if (MultiSampleKeyZoneBellflow* previous = bank.getKeyZone(z - 1))
        zone->bottomKey = static_cast<uint8_t>(previous->record.topKey + 1);
    if (position + 1 < owner->record.zoneCount)
        if (MultiSampleKeyZoneBellflow* next = bank.getKeyZone(z + 1))
            next->bottomKey = static_cast<uint8_t>(r.topKey + 1);
    return true;
}

bool applyMultisampleRecord(SampleBankBellflow& bank, int32_t m, const uint8_t* record, const RowWriter& writeRow)
{
    MultiSampleBellflow* multiSample = bank.multiSampleAt(m);
    if (multiSample == nullptr)
        return false;
    multiSample->record = multiSampleRecordOf(record);
    // A range that ends exactly at the last key zone is accepted: first zone 10 with 5 zones fits
    // a bank of 15.
    if (static_cast<int32_t>(multiSample->record.firstZone) + multiSample->record.zoneCount > bank.getNumKeyZones())
        return false;
    const std::string name = normalizeLegacyName(multiSample->getRawName());
    return writeRow(multiSampleUuid(bank.getCollectionIndex(), static_cast<uint32_t>(m)), name) != 0;
}

bool applyDrumRecord(SampleBankBellflow& bank, int32_t drumCount, int32_t d, const uint8_t* record,
                     const RowWriter& writeRow)
{
    // Drums occupy the tail of both arrays: with 100 key zones, 40 multisamples and 10 drums, drum
    // 3 uses key zone 93 and multisample 33.
    const int32_t zoneIndex = bank.getNumKeyZones() - drumCount + d;
    const int32_t multiIndex = bank.getNumMultiSamples() - drumCount + d;
    MultiSampleKeyZoneBellflow* zone = bank.getKeyZone(zoneIndex);
    MultiSampleBellflow* multiSample = bank.multiSampleAt(multiIndex);
    if (d < 0 || d >= drumCount || zone == nullptr || multiSample == nullptr)
        return false;
    MultiSampleKeyZoneBellflow::Record& r = zone->record;
    r.sampleIndex = be16(record);
    r.channelSelect = 0;
    // The zone's values are fixed here and not read from the record. Flag bit 0 is what the
    // metadata writer stores as fixed pitch, and -100 equals a centred value of 0.
    r.topKey = 127;
    r.originalKey = 60;
    r.zoneFlags = 1;
    zone->levelPercent = {0.0f, 0.0f};
    zone->extraValues = {-100.0f, 0, 0, 0, 0, 0, 0};
    zone->setSample(bank.sampleAt(r.sampleIndex));
    if (r.sampleIndex >= bank.getNumSamples())
        return false;

    MultiSampleBellflow::Record stored = multiSampleRecordOf(record);
    // In a drum record the first two bytes are the sample index, which multiSampleRecordOf has put
    // into firstZone, so both zone fields must be replaced before the record is stored.
    stored.zoneCount = 1;
    stored.firstZone = static_cast<uint16_t>(zoneIndex);
    multiSample->record = stored;
    if (stored.firstZone >= bank.getNumKeyZones())
        return false;
    const std::string name = normalizeLegacyName(multiSample->getRawName());
    return writeRow(multiSampleUuid(bank.getCollectionIndex(), static_cast<uint32_t>(multiIndex)), name) != 0;
}

} // namespace LegacyImageRecords
} // namespace Calypter
