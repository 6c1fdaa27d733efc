/*
 * These tests cover the stored file format: a magic word, a header message naming the sections,
 * then one length-prefixed record per object, optionally followed by an ObjectInfo record. Data is
 * written to a string, a file or a pipe, read back, and also damaged on purpose to see that
 * reading returns false. A reader has to name the type and version it expects, and both are
 * checked against the header. Replacing the ObjectInfo works only where it is the single last
 * record. The helper that builds byte strings from a header and records lets a test create layouts
 * that the normal writing functions do not produce.
 */
#include "Storage/StoredFile.h"

#include "TempFolder.h"

#include "Parameter/Value.pb.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <unistd.h>

using namespace Calypter;
using ObjectsTest::TempFolder;

namespace
{

// Needed for strings with zero bytes in them, which a plain literal passed to std::string would
// cut short.
std::string bytesOf(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}

ZarvProtocolMessage::ObjectInfo infoNamed(const std::string& name)
{
    ZarvProtocolMessage::ObjectInfo info;
    info.set_name(name);
    return info;
}

// A stored byte string with the header given, followed by the records given.
std::string storedWith(const ZarvProtocolMessage::FileInfo& header, const std::vector<std::string>& records)
{
    // The records are written as given and not compared with the header, so a caller can describe
    // sections in any order or number. Each record gets its own four-byte length in front.
    std::ostringstream stream;
    {
        CodedStreamOutput output;
        output.attachStream(stream);
        FileInfo::writeTo(header, output);
        for (const std::string& record : records)
            output.writeBytes(record);
        // Closing comes before the text is taken from the stream, so bytes still held by the
        // output reach it first.
        output.close();
    }
    return stream.str();
}

} // namespace

TEST(StoredFileTest, BytesStoredByteForByte)
{
    // Taken apart: the magic 5a 61 72 76, then the header length 0e, which is 14, as four bytes
    // with the low one first. The 14 bytes are file version 1 (08 01) and a section of 10 bytes
    // (12 0a) with the name Test, version 3 (10 03) and count 1 (18 01). After them come the
    // record length 3 and the text abc. Changing any field number or the byte order breaks this
    // check.
    const std::string expected = bytesOf({0x5a, 0x61, 0x72, 0x76, 0x0e, 0x00, 0x00, 0x00, 0x08, 0x01, 0x12, 0x0a, 0x0a,
                                          0x04, 0x54, 0x65, 0x73, 0x74, 0x10, 0x03, 0x18, 0x01, 0x03, 0x00, 0x00, 0x00,
                                          0x61, 0x62, 0x63});
    std::string stored;
    ASSERT_TRUE(writeStoredBytesToString(stored, "abc", "Test", 3, nullptr));
    EXPECT_EQ(stored, expected);

    TempFolder folder;
    const std::string path = folder.path("sub/dir/test.bin");
    // The refused call has to come first, because the next one creates sub/dir and the folder
    // would then exist.
    EXPECT_FALSE(writeStoredBytesFile(path, "abc", "Test", 3, nullptr, false)); // no parent folder
    ASSERT_TRUE(writeStoredBytesFile(path, "abc", "Test", 3, nullptr, true));
    EXPECT_EQ(ObjectsTest::readFile(path), expected);

    std::string bytes;
    EXPECT_TRUE(readStoredBytesFile(path, bytes, "Test", 3, nullptr));
    EXPECT_EQ(bytes, "abc");
    // 4 bytes of magic, 4 of length and 14 of header message make 22; the record's own length is
    // not included.
    EXPECT_EQ(storedHeaderSize("Test", 3, false), 22);

    std::string type;
    // The type name comes from the header, so a reader can find out what is stored without knowing
    // the type beforehand.
    EXPECT_TRUE(readStoredTypeNameFromString(expected, type));
    EXPECT_EQ(type, "Test");
}

TEST(StoredFileTest, DamagedOrMismatchedFilesReadAsFalse)
{
    std::string good;
    ASSERT_TRUE(writeStoredBytesToString(good, "abc", "Test", 3, nullptr));

    // Only the last letter of the magic is changed, so a comparison of fewer than four bytes would
    // let it through.
    std::string wrongMagic = good;
    wrongMagic[3] = 'w';
    // Versions 0 and 2 are the neighbours of the one accepted file version, 1. The section itself
    // stays valid, so the refusal can only come from the file version.
    ZarvProtocolMessage::FileInfo version0 = makeStoredFileInfo("Test", 3, false);
    version0.set_zarv_file_version(0);
    ZarvProtocolMessage::FileInfo version2 = makeStoredFileInfo("Test", 3, false);
    version2.set_zarv_file_version(2);
    // Record length far beyond the data: refused before anything is allocated.
    std::string hugeRecord = good.substr(0, 22) + bytesOf({0xff, 0xff, 0xff, 0x7f}) + "abc";
    // ff ff ff ff is -1 as a signed 32-bit length. It replaces the length right after the 22
    // header bytes, just as 7f ff ff ff, or 2147483647, does in the string before.
    std::string negativeRecord = good.substr(0, 22) + bytesOf({0xff, 0xff, 0xff, 0xff}) + "abc";

    // Tes is the beginning of the stored name Test, so names have to match in full. The header cut
    // at 10 bytes still announces 14 but delivers 2.
    struct Case
    {
        const char* label;
        std::string data;
        const char* type;
        int version;
    } cases[] = {
        {"wrong magic", wrongMagic, "Test", 3},
        {"version 0", storedWith(version0, {"abc"}), "Test", 3},
        {"version 2", storedWith(version2, {"abc"}), "Test", 3},
        {"truncated record", good.substr(0, good.size() - 1), "Test", 3},
        {"truncated header", good.substr(0, 10), "Test", 3},
        {"empty", std::string(), "Test", 3},
        {"huge record length", hugeRecord, "Test", 3},
        {"negative record length", negativeRecord, "Test", 3},
        {"other type", good, "Tes", 3},
        {"other version", good, "Test", 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::string bytes;
        EXPECT_FALSE(readStoredBytesFromString(c.data, bytes, c.type, c.version, nullptr));
    }
    std::string type;
    EXPECT_FALSE(readStoredTypeNameFromString(wrongMagic, type));

    TempFolder folder;
    const std::string path = folder.path("truncated.bin");
    // Two bytes fewer leave one of the three record bytes, so the file version of the reader has
    // to notice the short record as well.
    ObjectsTest::writeFile(path, good.substr(0, good.size() - 2));
    std::string bytes;
    EXPECT_FALSE(readStoredBytesFile(path, bytes, "Test", 3, nullptr));
    EXPECT_FALSE(readStoredBytesFile(folder.path("missing.bin"), bytes, "Test", 3, nullptr));
}

TEST(StoredFileTest, MessageWithObjectInfo)
{
    ZarvProtocolMessage::Value value;
    value.set_int_value(12);
    const ZarvProtocolMessage::ObjectInfo info = infoNamed("Lead");

    std::string stored;
    ASSERT_TRUE(writeStoredMessageToString(stored, value, "Value", 1, &info));

    ZarvProtocolMessage::Value back;
    ZarvProtocolMessage::ObjectInfo backInfo;
    EXPECT_TRUE(readStoredMessageFromString(stored, back, "Value", 1, &backInfo));
    EXPECT_EQ(back.int_value(), 12);
    EXPECT_EQ(backInfo.name(), "Lead");
    // Passing no info object means that the record is not asked for; its presence in the data is
    // no error.
    EXPECT_TRUE(readStoredMessageFromString(stored, back, "Value", 1, nullptr));

    std::string withoutInfo;
    ASSERT_TRUE(writeStoredMessageToString(withoutInfo, value, "Value", 1, nullptr));
    // Asking for an ObjectInfo that was not stored fails the whole read, although the message
    // itself is there. A caller that can do without it should pass nullptr.
    EXPECT_FALSE(readStoredMessageFromString(withoutInfo, back, "Value", 1, &backInfo));
    EXPECT_FALSE(readStoredObjectInfoFromString(withoutInfo, backInfo));

    // An empty message is the record 00 00 00 00.
    ZarvProtocolMessage::Value empty;
    std::string emptyStored;
    ASSERT_TRUE(writeStoredMessageToString(emptyStored, empty, "Value", 1, nullptr));
    EXPECT_EQ(emptyStored.substr(emptyStored.size() - 4), std::string(4, '\0'));
    // Gives the target a value first, so the unset case below shows that reading an empty message
    // clears it.
    back.set_int_value(3);
    EXPECT_TRUE(readStoredMessageFromString(emptyStored, back, "Value", 1, nullptr));
    EXPECT_EQ(back.value_type_case(), ZarvProtocolMessage::Value::VALUE_TYPE_NOT_SET);

    std::string type;
    // The type name is an optional extra result; the earlier call leaves the argument out.
    EXPECT_TRUE(readStoredObjectInfoFromString(stored, backInfo, &type));
    EXPECT_EQ(type, "Value");
}

// The new record is about 300 bytes shorter than the old one, so the file has to shrink. Otherwise
// the rest of the old name would follow the new record.
TEST(StoredFileTest, ReplaceObjectInfoInFileCutsTheOldRecord)
{
    TempFolder folder;
    const std::string path = folder.path("object.bin");
    ZarvProtocolMessage::ObjectInfo longInfo = infoNamed(std::string(300, 'n'));
    ASSERT_TRUE(writeStoredBytesFile(path, "payload", "Test", 1, &longInfo, false));

    const ZarvProtocolMessage::ObjectInfo shortInfo = infoNamed("s");
    ASSERT_TRUE(replaceObjectInfoInFile(path, shortInfo));
    // The new record is three bytes long: field tag, text length 1 and the letter s. Its length
    // prefix 03 therefore belongs to the expected end of the file.
    const std::string expectedEnd = std::string("\x03\0\0\0", 4) + shortInfo.SerializeAsString();
    const std::string content = ObjectsTest::readFile(path);
    EXPECT_EQ(content.substr(content.size() - expectedEnd.size()), expectedEnd);

    std::string bytes;
    ZarvProtocolMessage::ObjectInfo info;
    EXPECT_TRUE(readStoredBytesFile(path, bytes, "Test", 1, &info));
    EXPECT_EQ(bytes, "payload");
    EXPECT_EQ(info.name(), "s");

    std::string replaced;
    // Goes the other way, from a short info to a long one, and from one string into another.
    ASSERT_TRUE(replaceObjectInfoInString(replaced, content, longInfo));
    EXPECT_TRUE(readStoredBytesFromString(replaced, bytes, "Test", 1, &info));
    EXPECT_EQ(info.name(), longInfo.name());
}

// The header lists one Test, one Extra and one ObjectInfo record. The reader has to add up the
// counts of the earlier sections and skip two records to get to the info, so it must not assume
// that the info is second.
TEST(StoredFileTest, ObjectInfoAfterAnExtraSection)
{
    ZarvProtocolMessage::FileInfo header = makeStoredFileInfo("Test", 1, false);
    FileInfo::addPayloadInfo(header, "Extra", 0, 1);
    FileInfo::addPayloadInfo(header, objectInfoPayloadType, 0, 1);
    const std::string stored = storedWith(header, {"main", "extra", infoNamed("third").SerializeAsString()});

    ZarvProtocolMessage::ObjectInfo info;
    EXPECT_TRUE(readStoredObjectInfoFromString(stored, info));
    EXPECT_EQ(info.name(), "third");

    std::string bytes;
    // Empties the info so that the name checked below cannot be left over from the previous read.
    info.Clear();
    EXPECT_TRUE(readStoredBytesFromString(stored, bytes, "Test", 1, &info));
    EXPECT_EQ(bytes, "main");
    EXPECT_EQ(info.name(), "third");
}

TEST(StoredFileTest, ObjectInfoOfCollectionsOrNotLastIsRefused)
{
    // A collection: 2 objects, then their 2 ObjectInfo records.
    ZarvProtocolMessage::FileInfo collection = FileInfo::create();
    FileInfo::addPayloadInfo(collection, "Test", 1, 2);
    FileInfo::addPayloadInfo(collection, objectInfoPayloadType, 0, 2);
    const std::string collectionBytes = storedWith(
        collection, {"one", "two", infoNamed("1").SerializeAsString(), infoNamed("2").SerializeAsString()});

    // ObjectInfo not last: replacing it would shift the records after it.
    ZarvProtocolMessage::FileInfo notLast = FileInfo::create();
    FileInfo::addPayloadInfo(notLast, "Test", 1, 1);
    FileInfo::addPayloadInfo(notLast, objectInfoPayloadType, 0, 1);
    FileInfo::addPayloadInfo(notLast, "Extra", 0, 1);
    const std::string notLastBytes = storedWith(notLast, {"one", infoNamed("1").SerializeAsString(), "extra"});

    // The third refused case: a file without any ObjectInfo, where there is nothing to replace.
    std::string plain;
    ASSERT_TRUE(writeStoredBytesToString(plain, "abc", "Test", 1, nullptr));

    TempFolder folder;
    for (const std::string& data : {collectionBytes, notLastBytes, plain})
    {
        ZarvProtocolMessage::ObjectInfo info;
        EXPECT_FALSE(readStoredObjectInfoFromString(data, info));
        // A refused replacement must leave its output alone, and the file variant below must leave
        // the file as it was, byte for byte. Callers can therefore go on using the old content
        // after a false result.
        std::string out = "unchanged";
        EXPECT_FALSE(replaceObjectInfoInString(out, data, infoNamed("new")));
        EXPECT_EQ(out, "unchanged");

        const std::string path = folder.path("refused.bin");
        ObjectsTest::writeFile(path, data);
        EXPECT_FALSE(replaceObjectInfoInFile(path, infoNamed("new")));
        EXPECT_EQ(ObjectsTest::readFile(path), data);
    }
}

TEST(StoredFileTest, HeaderHelpers)
{
    const ZarvProtocolMessage::FileInfo info = makeStoredFileInfo("Program", 2, true);
    EXPECT_EQ(info.zarv_file_version(), 1);
    ASSERT_EQ(info.payload_info_size(), 2);
    // After the section index and name come the lowest and highest accepted version, then the
    // lowest and highest accepted count. Version 2 lies in 1 to 2 but not in 3 to 4. The shortened
    // name fails even with wide ranges, and index 2 lies past the two sections and gives false.
    EXPECT_TRUE(FileInfo::checkPayload(info, 0, "Program", 1, 2, 1, 1));
    EXPECT_FALSE(FileInfo::checkPayload(info, 0, "Program", 3, 4, 1, 1));
    EXPECT_FALSE(FileInfo::checkPayload(info, 0, "Progra", 0, 4, 0, 9));
    EXPECT_TRUE(FileInfo::checkPayload(info, 1, "ObjectInfo", 0, 0, 1, 1));
    EXPECT_FALSE(FileInfo::checkPayload(info, 2, "ObjectInfo", 0, 0, 1, 1));

    std::ostringstream stream;
    CodedStreamOutput output;
    output.attachStream(stream);
    // Three sizes have to agree: the one returned by writing, the one calculated beforehand and
    // the number of bytes that arrived. The output is closed before the stream is measured.
    const int written = writeStoredHeader(output, "Program", 2, true);
    ASSERT_TRUE(output.close());
    EXPECT_EQ(written, storedHeaderSize("Program", 2, true));
    EXPECT_EQ(static_cast<int>(stream.str().size()), written);
}

TEST(StoredFileTest, WriteErrorsAreReported)
{
    // /dev/full accepts the open and fails every write with ENOSPC.
    if (!ObjectsTest::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is not available";
    EXPECT_FALSE(writeStoredBytesFile("/dev/full", std::string(100000, 'x'), "Test", 1, nullptr, false));
    // Three bytes can sit in a buffer until the file is flushed or closed, so this covers an error
    // that appears only at the end, while the long text above does not depend on that.
    EXPECT_FALSE(writeStoredBytesFile("/dev/full", "abc", "Test", 1, nullptr, false));
}

TEST(StoredFileTest, RecordLengthBeyondAPipesDataIsRefused)
{
    // A descriptor of unknown size: the record is read as its bytes arrive,
    // so a forged length costs no allocation of that size.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The first length claims 2147483647 bytes while 9 follow it, among them a well-formed record
    // with the text hi. These few bytes fit into the pipe, so one thread can write them first and
    // read them later.
    const std::string data = std::string("\xff\xff\xff\x7f", 4) + "abc" + std::string("\x02\0\0\0hi", 6);
    ASSERT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fds[1]);

    CodedStreamInput input;
    ASSERT_TRUE(input.openDescriptor(fds[0], true));
    std::string bytes;
    EXPECT_FALSE(input.readBytes(bytes));
    // The limit is 131072 bytes, far below the claimed length, so growth has to follow the bytes
    // received and not the number in front of them.
    EXPECT_LE(bytes.capacity(), 65536u * 2);
}

TEST(StoredFileTest, RecordsFromADescriptor)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The pipe holds 64 KiB: read on another thread while this one writes.
    std::thread reader([readEnd = fds[0]] {
        CodedStreamInput input;
        // In a lambda without a return value a failed ASSERT leaves only the lambda, not the test
        // around it.
        ASSERT_TRUE(input.openDescriptor(readEnd, true));
        std::string bytes;
        EXPECT_TRUE(input.readBytes(bytes));
        EXPECT_EQ(bytes, "first");
        EXPECT_TRUE(input.readBytes(bytes));
        EXPECT_EQ(bytes, std::string(100000, 'x'));
        // This is the end of the data: it is reached only once the writing end has been closed,
        // and until then the read would wait.
        EXPECT_FALSE(input.skipRecord());
    });
    {
        // The two records with their lengths come to 100013 bytes, more than the pipe holds, so
        // the writes block until the reader has taken some. Closing the output lets the reader see
        // the end.
        CodedStreamOutput output;
        output.openDescriptor(fds[1], true);
        EXPECT_TRUE(output.writeBytes("first"));
        EXPECT_TRUE(output.writeBytes(std::string(100000, 'x')));
        EXPECT_TRUE(output.close());
    }
    // The thread has to be joined before its object goes out of scope, since destroying a joinable
    // std::thread ends the program. It also makes sure that the reader's checks are done before
    // the test finishes.
    reader.join();
}
