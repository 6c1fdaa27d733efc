/*
 * Builds zip images in memory whose install.info lists the MD5 of each payload file, so that a
 * test can start from a consistent image and then spoil one part of it. validEntries computes the
 * checksums from the bytes it is given, zip packs the entries in vector order, and image shares
 * the same result through a pointer. Bytes changed after validEntries keep their old checksum
 * line. The functions share no state.
 */
#include "UpdateImageMaker.h"

#include "Utility/Md5.h"

namespace ZarvTest
{

std::string UpdateImageMaker::versionInfo(const std::string& product, const std::string& version,
                                          const std::string& architecture)
{
    return "<?xml version=\"1.0\"?>\n<SystemUpdateVersionInfo product=\"" + product + "\" version=\"" + version
           + "\" architecture=\"" + architecture + "\"/>\n";
}

std::string UpdateImageMaker::md5(const std::string& bytes)
{
    return Calypter::Md5::hexDigestOf(bytes.data(), bytes.size());
}

std::string UpdateImageMaker::checksumLine(const std::string& name, const std::string& bytes)
{
    return name + " " + md5(bytes);
}

std::vector<UpdateImageMaker::Entry> UpdateImageMaker::validEntries(const std::string& version,
                                                                    const std::string& timeLine,
                                                                    const std::vector<Entry>& payload)
{
    std::string info = "VERSION " + version + "\n" + timeLine + "\n";
    for (const auto& file : payload)
    {
        // Checksum lines carry the bare file name: "boot/loader.bin" is listed as "loader.bin".
        const auto slash = file.path.find_last_of('/');
        info += checksumLine(slash == std::string::npos ? file.path : file.path.substr(slash + 1), file.bytes) + "\n";
    }
    std::vector<Entry> entries { { ".versioninfo.xml", versionInfo("Zarv morphline", version, "cm3") },
                                 { "install.info", info } };
    entries.insert(entries.end(), payload.begin(), payload.end());
    return entries;
}

juce::MemoryBlock UpdateImageMaker::zip(const std::vector<Entry>& entries, int compressionLevel)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream, hence the bare new.
    for (const auto& entry : entries)
        builder.addEntry(new juce::MemoryInputStream(entry.bytes.data(), entry.bytes.size(), true), compressionLevel,
                         juce::String::fromUTF8(entry.path.c_str()), juce::Time::getCurrentTime());
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    builder.writeToStream(out, nullptr);
    // The stream grows the block ahead of what it has written; flushing trims it to the real
    // length before the block is returned.
    out.flush();
    return block;
}

std::shared_ptr<const juce::MemoryBlock> UpdateImageMaker::image(const std::vector<Entry>& entries)
{
    return std::make_shared<const juce::MemoryBlock>(zip(entries));
}

void UpdateImageMaker::setRecordedSize(juce::MemoryBlock& zip, const std::string& path, juce::uint32 size)
{
    auto* bytes = static_cast<unsigned char*>(zip.getData());
    const auto total = zip.getSize();
    // Looks for the central directory header "PK\1\2", whose fixed part is 46 bytes with the name
    // right after it. Adding to i, not subtracting from total, keeps a block under 46 bytes from
    // wrapping round.
    for (std::size_t i = 0; i + 46 <= total; ++i)
    {
        if (bytes[i] != 'P' || bytes[i + 1] != 'K' || bytes[i + 2] != 1 || bytes[i + 3] != 2)
            continue;
        const std::size_t nameLength = bytes[i + 28] | (bytes[i + 29] << 8);
        if (i + 46 + nameLength > total
            || std::string(reinterpret_cast<const char*>(bytes + i + 46), nameLength) != path)
            continue;
        // The size is stored lowest byte first: 5000 (0x1388) becomes 88 13 00 00.
        for (int b = 0; b < 4; ++b)
            bytes[i + 24 + b] = static_cast<unsigned char>((size >> (8 * b)) & 0xff);
        // Only the first match is rewritten; without one the archive stays unchanged.
        return;
    }
}

std::string UpdateImageMaker::patternBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    // i * 7 alone would repeat every 256 bytes. The slow term i / 251 breaks that: byte 0 is 0,
    // byte 256 is 1.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace ZarvTest
