#pragma once

// The stored files of a simulator's library as a client test sees them: whole
// files, stored objects taken apart into their header and records, and the
// row a UUID has.

#include "PlayTestSupport.h"

#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Storage/FileInfo.pb.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace LibraryFiles
{

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Writes the file, making its folders. */
inline void writeFile(const std::string& path, const std::string& bytes)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/** A stored object taken apart: its header and its records in order. */
struct Stored
{
    ZarvProtocolMessage::FileInfo header;
    std::vector<std::string> records;
};

inline bool takeRecord(const std::string& bytes, std::size_t& at, std::string& record)
{
    if (bytes.size() - at < 4)
        return false;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]))
                  << (8 * i);
    at += 4;
    if (bytes.size() - at < length)
        return false;
    record = bytes.substr(at, length);
    at += length;
    return true;
}

inline void putRecord(std::string& bytes, const std::string& record)
{
    const auto length = static_cast<std::uint32_t>(record.size());
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((length >> (8 * i)) & 0xFFu);
    bytes += record;
}

inline Stored takeApart(const std::string& bytes)
{
    Stored stored;
    std::size_t at = 4;
    std::string record;
    EXPECT_TRUE(bytes.compare(0, 4, "Zarv") == 0 && takeRecord(bytes, at, record)
                && stored.header.ParseFromString(record));
    while (at < bytes.size() && takeRecord(bytes, at, record))
        stored.records.push_back(record);
    EXPECT_EQ(at, bytes.size());
    return stored;
}

inline std::string putTogether(const Stored& stored)
{
    std::string bytes = "Zarv";
    putRecord(bytes, stored.header.SerializeAsString());
    for (const std::string& record : stored.records)
        putRecord(bytes, record);
    return bytes;
}

/** The row of the UUID; 0 when no row holds it. */
inline std::int64_t rowOfUuid(Calypter::VKMClient& client, const std::string& uuid)
{
    ZarvProtocolMessage::ReadRecordRequest request;
    request.set_uuid(uuid);
    ZarvProtocolMessage::ReadRecordResponse response;
    EXPECT_TRUE(
        client.call(&ZarvProtocolMessage::SoundLibraryService_Stub::ReadRecord, request, response, PlaySupport::callMs)
            .replied());
    return response.result() == ZarvProtocolMessage::RESULT_OK ? response.record().id() : 0;
}

} // namespace LibraryFiles
