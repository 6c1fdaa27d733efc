#pragma once

#include <Poco/UUID.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Calypter
{

class SampleBankBellflow;

/** The record images of an earlier workstation's sample bank, as the legacy
    upload sends them (multi-byte fields big-endian), and what applying one
    does to a legacy bank. The callers check that each record lies inside
    its section; a rejected record leaves what earlier ones stored. Owner's
    thread (the upload session's). */
namespace LegacyImageRecords
{

constexpr int32_t sampleRecordSize = 86;
constexpr int32_t keyZoneRecordSize = 22;
constexpr int32_t multiSampleRecordSize = 28;
constexpr int32_t drumRecordSize = 28;
constexpr uint16_t ownDataIndex = 0xFFFF;

/** Writes the sound-database row of a multisample (UUID, normalised name);
    its rowid, 0 on failure. */
using RowWriter = std::function<long long(const Poco::UUID&, const std::string&)>;

/** Trailing ASCII white space off (a zero byte is none); a trailing "-L" or
    "-R" off when the text is longer than 2; then trailing blanks, CR, LF,
    TAB, "-" and "_" off. */
std::string normalizeLegacyName(const std::string& text);
/** A 0-99 value in percent, to a tenth: lroundf (v × 10.10101) × 0.1. */
float scaledPercent(int32_t value);
/** A value centred on 64 in percent: -100 at 0, 0 at 64, 100 at 127. */
float centredPercent(int32_t value);

/** The built-in UUID of multisample index of the collection: maker word,
    bank id 0, storage type 2. */
Poco::UUID multiSampleUuid(uint16_t collectionIndex, uint32_t index);

/** Stores the sample record at index: data frame count, shared sample,
    pitch, start states and start caches. Rejects (storing nothing) a record
    whose channels are not 1 or 2, whose bytes per sample are 0, whose file
    index is above 255, or whose shared sample index is neither 0xFFFF nor
    below the sample count. */
bool applySampleRecord(SampleBankBellflow& bank, int32_t index, const uint8_t* record);
/** Stores the key zone record at zone z and derives its levels, extras and
    key range; rejects a sample index not below the sample count, or a zone
    that no written multisample holds. */
bool applyKeyZoneRecord(SampleBankBellflow& bank, int32_t zone, const uint8_t* record);
/** Stores the multisample record at m and writes its row; rejects zones
    beyond the bank's key zones and a row that could not be written. */
bool applyMultisampleRecord(SampleBankBellflow& bank, int32_t multiSample, const uint8_t* record,
                            const RowWriter& writeRow);
/** Stores drum d (of drumCount, the last multisamples and key zones of the
    bank) as a one-zone multisample and writes its row; rejects a sample
    index not below the sample count and a row that could not be written. */
bool applyDrumRecord(SampleBankBellflow& bank, int32_t drumCount, int32_t drum, const uint8_t* record,
                     const RowWriter& writeRow);

} // namespace LegacyImageRecords

} // namespace Calypter
