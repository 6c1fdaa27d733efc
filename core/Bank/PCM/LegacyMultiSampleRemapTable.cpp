/*
 * Reads a metadata file and builds a table from old multisample references to new UUIDs, matching
 * names against the loaded legacy bank, and writes that table as a protocol message. The bank's
 * multisamples must be in place before read(), since a new UUID is formed from the position at
 * which a name is found, and read() must come before write(). Stereo pairs are entered first; a
 * mono entry is then added only where no pair has claimed its key. Drums follow the same path,
 * with their indices placed after those of the multisamples.
 */
#include "Bank/PCM/LegacyMultiSampleRemapTable.h"

#include "Bank/PCM/LegacyImageRecords.h"
#include "Bank/PCM/OrvaneSupport/OrvaneMultiSampleRemapping.pb.h"
#include "Bank/PCM/SampleBankBellflow.h"
#include "Storage/CodedStreamOutput.h"
#include "Utility/BinaryFileRead.h"
#include "Utility/ObjectUuid.h"
#include "Utility/ReplacementFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace Calypter
{
namespace
{

constexpr int64_t headerBytes = 54;

uint32_t le32(const uint8_t* bytes)
{
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

uint16_t le16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace

LegacyMultiSampleRemapTable::LegacyMultiSampleRemapTable(const SampleBankBellflow& legacyBank, int32_t drums,
                                                         uint32_t number)
    : bank(legacyBank), drumCount(drums), bankNumber(number)
{
}

std::string LegacyMultiSampleRemapTable::sourceFolderName(uint32_t n)
{
    const int32_t signedNumber = static_cast<int32_t>(n);
    // A number with the top bit set is used as a negative one, any other is counted from 0x8000:
    // 0x8001 gives "Bank01" and 0xFFFFFFFF gives "Bank-1".
    const int64_t k = signedNumber < 0 ? signedNumber : int64_t{signedNumber} - 0x8000;
    char name[32];
    std::snprintf(name, sizeof name, "Bank%02lld", static_cast<long long>(k));
    return name;
}

uint8_t LegacyMultiSampleRemapTable::referenceByte(uint32_t n)
{
    const int32_t signedNumber = static_cast<int32_t>(n);
    if (signedNumber < 0)
        return static_cast<uint8_t>(signedNumber);
    // 0x8000 itself gives 0, but the numbers above it are shifted by one: 0x8001 gives 2. A number
    // with the top bit set gives its low byte, so 0xFFFFFFFF becomes 255.
    if (n == 0x8000)
        return 0;
    return static_cast<uint8_t>(int64_t{signedNumber} - 0x8000 + 1);
}

LegacyMultiSampleRemapTable::Key LegacyMultiSampleRemapTable::keyOf(bool stereo, int32_t index) const
{
    Key key;
    std::memcpy(key.uuid.data(), "ZARV", 4);
    key.uuid[12] = 'M';
    key.uuid[13] = 'S';
    // The lowest bit separates stereo from mono, so equal indices of both kinds do not collide:
    // reference byte 2 gives 4 for mono and 5 for stereo. The result is cut to eight bits.
    key.uuid[15] = static_cast<uint8_t>(2 * referenceByte(bankNumber) + (stereo ? 1 : 0));
    key.index = index;
    return key;
}

Poco::UUID LegacyMultiSampleRemapTable::findByName(const std::string& name, int32_t first) const
{
    const std::string wanted = LegacyImageRecords::normalizeLegacyName(name);
    const int32_t count = bank.getNumMultiSamples();
    const uint16_t collection = static_cast<uint16_t>(bankNumber & 0xFFFF);
    // An exact match further down wins over an earlier partial one, hence two passes. The second
    // accepts a bank name that begins with the wanted text: "Piano" finds "Piano Soft" if no entry
    // is called just "Piano".
    for (int32_t i = std::max(0, first); i < count; ++i)
        if (bank.multiSampleAt(i)->getName() == wanted)
            return LegacyImageRecords::multiSampleUuid(collection, static_cast<uint32_t>(i));
    for (int32_t i = std::max(0, first); i < count; ++i)
        if (bank.multiSampleAt(i)->getName().compare(0, wanted.size(), wanted) == 0)
            return LegacyImageRecords::multiSampleUuid(collection, static_cast<uint32_t>(i));
    // Without a match the result holds the maker word and zeros, so the old reference still gets
    // an entry in the table.
    UuidBytes none{};
    std::copy(std::begin(BuiltInUuid::makerWord), std::end(BuiltInUuid::makerWord), none.begin());
    return uuidFromByteArray(none);
}

Poco::UUID LegacyMultiSampleRemapTable::findMultisampleByName(const std::string& name) const
{
    return findByName(name, 0);
}

Poco::UUID LegacyMultiSampleRemapTable::findDrumByName(const std::string& name) const
{
    // Starts at the first drum, so a multisample of the same name is not found.
    return findByName(name, bank.getNumMultiSamples() - drumCount);
}

bool LegacyMultiSampleRemapTable::read(const std::string& sourcePath, std::ostream& log)
{
    // Cleared first, and filled only after the whole file has been read, so a failed read leaves
    // an empty table.
    table.clear();
    BinaryFileRead file;
    if (!file.open(sourcePath))
        return false;
    char magic[8];
    uint8_t version[2];
    if (!file.read(magic, sizeof magic) || std::memcmp(magic, "TAVOKMTD", 8) != 0 || !file.read(version, 2)
        || le16(version) < 3)
    {
        log << "Bad metadata file" << std::endl;
        return false;
    }
    // These 44 bytes, the 8 of the magic and the 2 of the version make up headerBytes.
    uint8_t countBytes[44];
    if (!file.read(countBytes, sizeof countBytes))
    {
        log << "Read array sizes failed" << std::endl;
        return false;
    }
    uint64_t c[11];
    for (int i = 0; i < 11; ++i)
        c[i] = le32(countBytes + 4 * i);
    // Each product fits in 64 bits; the arrays must lie inside the file.
    const uint64_t arrays = 4 * c[5] + 4 * c[6] + 28 * c[0] + 23 * c[1] + 62 * c[2] + 27 * c[3];
    // Tested before the vectors are allocated, so a damaged count cannot request more memory than
    // the file's size.
    if (file.getSize() < headerBytes || arrays > static_cast<uint64_t>(file.getSize() - headerBytes))
        return false;
    std::vector<uint8_t> stereo(static_cast<size_t>(4 * c[5]));
    std::vector<uint8_t> stereoDrums(static_cast<size_t>(4 * c[6]));
    std::vector<uint8_t> multiSamples(static_cast<size_t>(28 * c[0]));
    std::vector<uint8_t> zones(static_cast<size_t>(23 * c[1]));
    std::vector<uint8_t> samples(static_cast<size_t>(62 * c[2]));
    std::vector<uint8_t> drums(static_cast<size_t>(27 * c[3]));
    // The order of this list is the order of the arrays in the file.
    for (std::vector<uint8_t>* part : {&stereo, &stereoDrums, &multiSamples, &zones, &samples, &drums})
        if (!part->empty() && !file.read(part->data(), part->size()))
            return false;

    const int32_t monoCount = static_cast<int32_t>(c[0]);
    const auto multiName = [&](uint64_t i) { return std::string(reinterpret_cast<const char*>(&multiSamples[28 * i]), 24); };
    const auto drumName = [&](uint64_t i) { return std::string(reinterpret_cast<const char*>(&drums[27 * i]), 24); };
    for (uint64_t i = 0; i < c[5]; ++i)
    {
        const uint16_t left = le16(&stereo[4 * i]);
        const uint16_t right = le16(&stereo[4 * i + 2]);
        // A pair that points outside the list is skipped; its valid half still gets a mono entry
        // below.
        if (left >= c[0] || right >= c[0])
            continue;
        // The left half's name stands for the pair, as normalising removes its "-L". The stereo
        // key and both mono keys lead to the same UUID and differ only in the channel: 0 for the
        // pair, 1 for left, 2 for right.
        const Poco::UUID found = findMultisampleByName(multiName(left));
        table[keyOf(true, static_cast<int32_t>(i))] = {found, 0};
        table[keyOf(false, left)] = {found, 1};
        table[keyOf(false, right)] = {found, 2};
    }
    for (uint64_t j = 0; j < c[0]; ++j)
        if (table.count(keyOf(false, static_cast<int32_t>(j))) == 0)
            table[keyOf(false, static_cast<int32_t>(j))] = {findMultisampleByName(multiName(j)), 0};
    for (uint64_t i = 0; i < c[6]; ++i)
    {
        const uint16_t left = le16(&stereoDrums[4 * i]);
        const uint16_t right = le16(&stereoDrums[4 * i + 2]);
        if (left >= c[3] || right >= c[3])
            continue;
        const Poco::UUID found = findDrumByName(drumName(left));
        // Stereo drums are numbered after the stereo pairs and mono drums after the mono
        // multisamples: with 200 of those, drum 3 has index 203.
        table[keyOf(true, static_cast<int32_t>(c[5] + i))] = {found, 0};
        table[keyOf(false, monoCount + left)] = {found, 1};
        table[keyOf(false, monoCount + right)] = {found, 2};
    }
    for (uint64_t j = 0; j < c[3]; ++j)
    {
        const Key key = keyOf(false, monoCount + static_cast<int32_t>(j));
        if (table.count(key) == 0)
            table[key] = {findDrumByName(drumName(j)), 0};
    }
    return true;
}

bool LegacyMultiSampleRemapTable::write(const std::string& outputPath) const
{
    ZarvProtocolMessage::OrvaneMultiSampleRemapping message;
    for (const auto& entry : table)
    {
        auto* remap = message.add_remap();
        remap->mutable_old_multisample()->set_uuid(std::string(entry.first.uuid.begin(), entry.first.uuid.end()));
        remap->mutable_old_multisample()->set_index(entry.first.index);
        std::string bytes;
        uuidToBytes(entry.second.uuid, bytes);
        remap->mutable_new_multisample()->set_uuid(bytes);
        remap->mutable_new_multisample()->set_channel_select(
            static_cast<ZarvProtocolMessage::SampleReference_ChannelSelect>(entry.second.channel));
    }
    std::ostringstream stream;
    CodedStreamOutput output;
    output.attachStream(stream);
    bool ok = output.writeMessage(message);
    // close() stands first so that it runs even when writing the message has failed. The output
    // file is replaced only once the complete message is in memory.
    ok = output.close() && ok && stream;
    return ok && ReplacementFile::replaceWithBytes(outputPath, stream.str());
}

} // namespace Calypter
