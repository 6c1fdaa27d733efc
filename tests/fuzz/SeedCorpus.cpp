// Writes the seed inputs of the fuzz targets into a folder, one subfolder per
// target (the checked-in corpus under tests/fuzz/corpus was made this way):
//
//   fuzz_seed_corpus OUTPUT_FOLDER
#include "FuzzFrames.h"

#include "API/Message/ClientMessages.pb.h"
#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ObjectMessages.pb.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"
#include "Storage/StoredFile.h"
#include "Utility/Md5.h"

#include "Parameter/Value.pb.h"
#include "rpcz/proto/rpcz.pb.h"

#include <Poco/File.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pb = ZarvProtocolMessage;
using namespace Calypter;

namespace
{

// Set once by main before the first write; every seed path is built from it.
std::string outputRoot;

// Creates the target's folder on demand and truncates an existing file, so a second run into the
// same folder replaces seeds of the same name. Binary mode keeps the bytes unchanged.
void write(const std::string& target, const std::string& name, const std::string& bytes)
{
    const std::string folder = outputRoot + "/" + target;
    Poco::File(folder).createDirectories();
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Serialized on its own because it travels as a separate frame, ahead of the body.
std::string header(const std::string& service, const std::string& method)
{
    rpcz::rpc_request_header h;
    h.set_service(service);
    h.set_method(method);
    return h.SerializeAsString();
}

// Builds the four frames of a well-formed request: an empty delimiter, an eight-byte event id, the
// header and the body. The id byte is repeated eight times, so id 1 gives eight bytes of 01. With
// the length prefixes, the input starts 00 00, then 08 00 and the event id.
std::string request(std::uint8_t id, const std::string& service, const std::string& method,
                    const google::protobuf::Message& body)
{
    return FuzzSupport::joinFrames({std::string(), std::string(8, static_cast<char>(id)), header(service, method),
                                    body.SerializeAsString()});
}

// Covers the three services with requests that parse, then breaks one part of the framing or
// addressing at a time. Each request has its own id byte, which tells the seeds apart in a dump.
void requests()
{
    const char* const target = "server_request";
    pb::ClientAddRequest add;
    add.set_client_name("Updater");
    add.set_client_version("1.0.3");
    write(target, "client-add", request(1, "ClientService", "Add", add));
    write(target, "client-identify", request(2, "ClientService", "IdentifyServer", pb::ClientIdentifyServerRequest()));
    pb::SetDateTimeRequest date;
    // 0x80000000 is one more than a signed 32-bit integer can hold; month 13 and day 40 lie
    // outside any calendar.
    date.set_year(0x80000000u);
    date.set_month(13);
    date.set_day(40);
    write(target, "client-date-out-of-range", request(3, "ClientService", "SetDateTime", date));

    pb::GetFileListRequest list;
    list.set_folder_path("/");
    list.set_recurse_directories(true);
    write(target, "files-list", request(4, "FileSystemService", "GetFileList", list));
    pb::ReadFileRequest read;
    read.set_file_path("/Updater/CurrentUpdater/a.bin");
    read.set_file_offset_bytes(2);
    read.set_read_bytes(4);
    write(target, "files-read", request(5, "FileSystemService", "ReadFile", read));
    // The same message is reused, so offset 2 and length 4 stay set and only the path differs from
    // the seed before.
    read.set_file_path("/../../etc/passwd");
    write(target, "files-read-outside", request(6, "FileSystemService", "ReadFile", read));
    pb::WriteFileRequest writeFile;
    writeFile.set_file_path("/Updater/CurrentUpdater/b.bin");
    writeFile.set_file_offset_bytes(3);
    writeFile.set_buffer("written");
    write(target, "files-write", request(7, "FileSystemService", "WriteFile", writeFile));
    pb::DeleteFileRequest remove;
    remove.set_file_path("/Internal");
    remove.set_recursive(true);
    write(target, "files-delete", request(8, "FileSystemService", "DeleteFile", remove));
    pb::GetFolderSizeRequest folderSize;
    folderSize.set_folder_path("/");
    folderSize.set_recurse(true);
    write(target, "files-folder-size", request(9, "FileSystemService", "GetFolderSize", folderSize));
    pb::StartSystemUpdateRequest update;
    update.set_updater_path("/Updater/CurrentUpdater");
    write(target, "files-start-update", request(10, "FileSystemService", "StartSystemUpdate", update));

    pb::GetIDRequest id;
    id.set_object_path("|Current Performance");
    write(target, "object-id", request(11, "ObjectService", "GetID", id));
    pb::GetDeepDigestRequest digest;
    digest.mutable_object_path()->set_path("|");
    write(target, "object-deep-digest", request(12, "ObjectService", "GetDeepDigest", digest));
    pb::GetChildRequest child;
    child.mutable_object_path()->set_id(2);
    // Below the first valid index, to reach the range check with a negative number.
    child.set_child_index(-1);
    write(target, "object-child", request(13, "ObjectService", "GetChildObject", child));
    pb::ReadFromBufferRequest fromBuffer;
    fromBuffer.mutable_object_path()->set_path("|Current Performance");
    fromBuffer.set_buffer("Zarv\x01");
    fromBuffer.set_should_be_undoable(true);
    write(target, "object-read-buffer", request(14, "ObjectService", "ReadFromBuffer", fromBuffer));

    // What the runtime answers itself, or drops.
    write(target, "no-such-service", request(15, "NoService", "Ping", add));
    // The body is a valid ClientAddRequest and the service exists, so the method name is the one
    // thing that fails to match.
    write(target, "no-such-method", request(16, "ClientService", "NoMethod", add));
    // Both header bytes have the continuation bit set and nothing follows, so the protobuf varint
    // never ends and the header can't be parsed.
    write(target, "bad-header", FuzzSupport::joinFrames({std::string(), std::string(8, '\x11'), "\xff\xff", ""}));
    // The header is good; the body announces a length-delimited field 1, but its length varint
    // breaks off after one byte.
    write(target, "bad-body", FuzzSupport::joinFrames({std::string(), std::string(8, '\x12'),
                                                       header("ClientService", "Add"), "\x0a\xff"}));
    // Five frames instead of four. An empty frame is a valid serialized message, so the number of
    // frames is what is wrong here.
    write(target, "two-bodies", FuzzSupport::joinFrames({std::string(), std::string(8, '\x13'),
                                                         header("ClientService", "IdentifyServer"), "", ""}));
    // The first frame holds a byte where an empty delimiter belongs.
    write(target, "no-delimiter", FuzzSupport::joinFrames({"x", std::string(8, '\x14'),
                                                           header("ClientService", "IdentifyServer"), ""}));
    // Two bytes of event id in place of eight.
    write(target, "short-event-id", FuzzSupport::joinFrames({std::string(), "ab", header("ClientService", "Add"), ""}));
    // A single empty frame, which joinFrames turns into just the two length bytes 00 00.
    write(target, "delimiter-only", FuzzSupport::joinFrames({std::string()}));
}

std::string md5Hex(const std::string& bytes)
{
    return Md5::hexDigestOf(bytes.data(), bytes.size());
}

void installInfos()
{
    const char* const target = "install_info";
    const std::string a = md5Hex("payload a");
    const std::string b = md5Hex(std::string(200000, 'b'));
    write(target, "valid", "VERSION 2.1.0\nTIME_EST 5\na.bin " + a + "\nb.bin " + b + "\n");
    write(target, "valid-crlf-blank-lines", "VERSION 2.1.0\r\n\r\nTIME_EST 5\r\n  a.bin   " + a + "  \r\n");
    // link.bin is a symbolic link to a.bin in the target's folder, so the digest of a.bin fits it.
    write(target, "through-link", "VERSION 3\nTIME_EST 1\nlink.bin " + a + "\n");
    write(target, "wrong-digest", "VERSION 2.1.0\nTIME_EST 5\na.bin " + b + "\n");
    write(target, "climbing-name", "VERSION 2.1.0\nTIME_EST 5\n../a.bin " + a + "\n");
    // The digest is that of the real sub/c.bin, leaving the folder in the name as the point being
    // tried.
    write(target, "subfolder-name", "VERSION 2.1.0\nTIME_EST 5\nsub/c.bin " + md5Hex("c") + "\n");
    write(target, "folder-name", "VERSION 2.1.0\nTIME_EST 5\nsub " + a + "\n");
    // Twenty nines exceed even an unsigned 64-bit integer, whose maximum is about 1.8e19, so the
    // number conversion overflows.
    write(target, "huge-time", "VERSION 2.1.0\nTIME_EST 99999999999999999999\na.bin " + a + "\n");
    // Both keywords stand without a value and no file is listed.
    write(target, "short-lines", "VERSION\nTIME_EST\n");
    write(target, "three-tokens", "VERSION 1\nTIME_EST 5\na.bin " + a + " extra\n");
}

void storedFiles()
{
    const char* const target = "stored_file";
    pb::Value value;
    value.set_int_value(42);
    pb::ObjectInfo info;
    info.set_name("stored");
    std::string bytes;
    writeStoredMessageToString(bytes, value, "Value", 3, &info);
    write(target, "object-with-info", bytes);
    writeStoredMessageToString(bytes, value, "Value", 3, nullptr);
    write(target, "object", bytes);
    writeStoredBytesToString(bytes, "raw bytes", "Blob", 1, &info);
    write(target, "bytes-with-info", bytes);

    // A collection: three Value records, then their three ObjectInfo records.
    pb::FileInfo header = FileInfo::create();
    // The payload entries are added in the order in which the records follow below: Value first,
    // then ObjectInfo. The final 3 of each call has to agree with the number of rounds of its
    // loop.
    FileInfo::addPayloadInfo(header, "Value", 3, 3);
    FileInfo::addPayloadInfo(header, objectInfoPayloadType, 0, 3);
    std::string collection = std::string(FileInfo::magic, 4);
    // Appends a four-byte little-endian length and then the body. A body of 300 bytes (0x12C) gets
    // the prefix 2C 01 00 00; each cast to char keeps the lowest eight bits of the shifted length.
    auto record = [&collection](const std::string& body) {
        const std::uint32_t length = static_cast<std::uint32_t>(body.size());
        for (int i = 0; i < 4; ++i)
            collection += static_cast<char>(length >> (8 * i));
        collection += body;
    };
    record(header.SerializeAsString());
    for (int i = 1; i <= 3; ++i)
    {
        // Overwrites the 42 used above, so the records hold 10, 20 and 30.
        value.set_int_value(i * 10);
        record(value.SerializeAsString());
    }
    for (int i = 1; i <= 3; ++i)
    {
        info.set_name("item " + std::to_string(i));
        record(info.SerializeAsString());
    }
    write(target, "collection", collection);
    // The last record holds at least the six characters of "item 3", so removing five bytes cuts
    // into its body while its length prefix still states the full size.
    write(target, "collection-cut", collection.substr(0, collection.size() - 5));
    write(target, "magic-only", std::string(FileInfo::magic, 4));
}

// The first byte of a seed selects the use, in the order read, write, remove; the rest is the
// path. The names match the tree the path target builds: out and Updater/secret lead outside the
// root, and Updater/up links to "..", so deleting /Updater/up aims at the root through a link.
void peerPaths()
{
    const char* const target = "peer_path";
    // The path with a zero byte needs its explicit length of 4; built from the literal alone, it
    // would end after "/a".
    const std::vector<std::pair<char, std::string>> paths{
        {0, "/"}, {0, "/Updater/CurrentUpdater/a.bin"}, {1, "Updater/new.bin"}, {2, "/"},
        {2, "/Updater/up"}, {0, "/../etc/passwd"}, {0, "/Updater/../.."}, {0, "/out/secret.txt"},
        {1, "/dangling/x"}, {0, "/Updater/secret"}, {1, "/inside/./x//y"}, {2, "/Updater/up/file.txt"},
        {0, std::string("/a\0b", 4)}, {1, "/Updater/up/../file.txt"}};
    // Seeds are numbered by position, so an entry inserted in the middle renames the ones after
    // it. Append new ones at the end.
    int n = 0;
    for (const auto& entry : paths)
        write(target, "path-" + std::to_string(++n), std::string(1, entry.first) + entry.second);
}

/** MIDI-CI bodies as the engine hands them over (after F0, with F7). */
void midiCiInquiries()
{
    const char* const target = "midi_ci";
    const std::string source = "\x11\x22\x33\x04";
    const std::string broadcast = "\x7F\x7F\x7F\x7F";
    // The explicit length keeps the zero bytes; without it the string would stop after the first
    // four of its 16 bytes.
    const std::string identity("\x41\x01\x02\x03\x00\x04\x00\x01\x02\x03\x04\x0E\x00\x02\x00\x00", 16);
    // Wraps the type-specific part into a full body: three fixed bytes, type, version, four-byte
    // source and destination, then rest and F7. That is 14 bytes plus rest.
    const auto message = [&](char type, const std::string& rest) {
        return std::string("\x7E\x7F\x0D", 3) + type + '\x01' + source + broadcast + rest + '\xF7';
    };
    // Lengths are sent as two 7-bit bytes, low part first, since data bytes may not have the top
    // bit set: 27 becomes 1B 00, and 200 would become 48 01. The largest length that fits is
    // 16383. The four bytes between header and data state chunk 1 of 1, in the same two-byte form.
    const auto propertyExchange = [&](char type, char requestId, const std::string& header, const std::string& data) {
        std::string rest(1, requestId);
        rest += static_cast<char>(header.size() & 0x7F);
        rest += static_cast<char>(header.size() >> 7);
        rest += header;
        rest += std::string("\x01\x00\x01\x00", 4);
        rest += static_cast<char>(data.size() & 0x7F);
        rest += static_cast<char>(data.size() >> 7);
        rest += data;
        return message(type, rest);
    };
    // The property exchange entries carry request ids 1 to 8. One of them asks for an offset of
    // 99999999999, which does not fit into 32 bits.
    const std::vector<std::string> inputs{
        message('\x70', identity),
        message('\x71', identity),
        message('\x30', "\x02"),
        message('\x7E', "\x01\x02\x03\x04"),
        propertyExchange('\x34', 1, R"({"resource":"ResourceList"})", ""),
        propertyExchange('\x34', 2, R"({"resource":"DeviceInfo"})", ""),
        propertyExchange('\x34', 3, R"({"resource":"ProgramList","offset":10,"limit":5})", ""),
        propertyExchange('\x34', 4, R"({"resource":"JSONSchema","resId":"x"})", ""),
        propertyExchange('\x34', 5, R"({"resource":"Foo","offset":99999999999})", ""),
        propertyExchange('\x36', 6, R"({"resource":"X","setPartial":true})", R"({"a":1})"),
        propertyExchange('\x38', 7, R"({"resource":"ChannelList","command":"start","subscribeId":"s1"})", ""),
        propertyExchange('\x39', 8, R"({"status":200,"subscribeId":"s1","cacheTime":5})", ""),
    };
    int n = 0;
    for (const std::string& input : inputs)
        write(target, "inquiry-" + std::to_string(++n), input);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    // Must precede the calls below, which all write under this folder.
    outputRoot = argv[1];
    requests();
    installInfos();
    storedFiles();
    peerPaths();
    midiCiInquiries();
    return 0;
}
