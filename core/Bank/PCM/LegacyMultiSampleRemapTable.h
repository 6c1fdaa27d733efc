#pragma once

#include <Poco/UUID.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace Calypter
{

class SampleBankBellflow;

/** The table that maps an earlier workstation's multisample identifiers
    (a UUID and an index) to the multisamples of a legacy upload bank with
    the channel to play, built from that workstation's "BankMetaData.img"
    of the bank and written as one length-prefixed OrvaneMultiSampleRemapping
    message. The source file is untrusted: its counts are checked against
    its size before anything is allocated. Owner's thread. */
class LegacyMultiSampleRemapTable
{
public:
    struct Key
    {
        std::array<uint8_t, 16> uuid{};
        int32_t index = 0;
        bool operator<(const Key& other) const
        {
            return uuid != other.uuid ? uuid < other.uuid : index < other.index;
        }
    };
    struct Target
    {
        Poco::UUID uuid;
        int32_t channel = 0;
    };
    using Table = std::map<Key, Target>;

    /** bank: the legacy bank whose multisamples the names are looked up in,
        the last drumCount of them being its drums; bankNumber: the upload's
        bank number. */
    LegacyMultiSampleRemapTable(const SampleBankBellflow& bank, int32_t drumCount, uint32_t bankNumber);

    /** The folder of the source file below Internal/OrvaneSampleBankMetaData:
        "Bank%02d" of n - 0x8000 (n itself when negative as 32 bits). */
    static std::string sourceFolderName(uint32_t bankNumber);
    /** The bank's reference byte: 0 for 0x8000, else n - 0x8000 + 1 (n when negative). */
    static uint8_t referenceByte(uint32_t bankNumber);

    /** Reads the source file and fills the table. False when it cannot be
        opened, is short or malformed (a wrong magic, a version below 3 or
        unreadable counts print a line to log). */
    bool read(const std::string& sourcePath, std::ostream& log);
    /** Writes the message through a temporary file renamed into place. */
    bool write(const std::string& outputPath) const;

    /** The new multisample of the name: exact normalised match first, then
        the first name that begins with it; else the maker word and zeros. */
    Poco::UUID findMultisampleByName(const std::string& name) const;
    /** The same among the drums. */
    Poco::UUID findDrumByName(const std::string& name) const;

    const Table& getTable() const { return table; }

private:
    Key keyOf(bool stereo, int32_t index) const;
    Poco::UUID findByName(const std::string& name, int32_t first) const;

    const SampleBankBellflow& bank;
    const int32_t drumCount;
    const uint32_t bankNumber;
    Table table;
};

} // namespace Calypter
