// The legacy PCM upload service of the framework's server, over real TCP on
// 127.0.0.1 against the in-process simulator, whose context set up a real
// library in a temporary storage root.
#include "../support/ChangeWhileStepping.h"
#include "../support/WaitFor.h"
#include "Bank/PCM/SampleResources.h"
#include "Engine/EngineResources.h"
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "LegacyUploadClient.h"
#include "SimulatorBank.h"
#include "SimulatorVoiceModel.h"

#include "Bank/PCM/OrvaneSupport/OrvaneMultiSampleRemapping.pb.h"
#include "Bank/PCM/SampleBankBellflow.h"
#include "Bank/PCM/SampleBankFlat.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "Bank/PCM/SampleStartCache.h"
#include "Database/SoundDatabase.h"
#include "Database/SqlText.h"
#include "Engine/Engine.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/SubrateEventProcessor.h"
#include "Engine/SystemCost.h"
#include "Engine/VoicePool.h"
#include "MIDI/MidiMessage.h"
#include "PcmLegacy/PcmSampleLegacyServer.h"
#include "Performance/Performance.h"
#include "Performance/PerformanceSelect.h"
#include "Performance/Programs/SoundingVoiceVector.h"
#include "Performance/Programs/Voice.h"
#include "SoundLibrary/SoundLibrary.h"
#include "Storage/ObjectInfo.pb.h"
#include "Utility/ObjectUuid.h"
#include "Utility/SampleScrambleMask.h"

#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace Calypter;
using namespace Calypter::Testing;
using namespace InstrumentTest;
using namespace LegacyUpload;
namespace Sound = ZarvProtocolMessage::SoundDatabase;

namespace
{

// Uuid of a bank's collection. Kind 1 with the object number 0xFFFFFFFF names the collection as a
// whole, where the multisamples use kind 2 and their own index.
Poco::UUID collectionOf(uint16_t index)
{
    return uuidFromByteArray(builtInUuidBytes(0, 1, index, 0xFFFFFFFFu));
}

// Uuid of one multisample of a bank. Drums are counted on after the multisamples: with two
// multisamples, the first drum is object 2.
Poco::UUID multiSampleOf(uint16_t index, uint32_t object)
{
    return uuidFromByteArray(builtInUuidBytes(0, 2, index, object));
}

// Fixture that sends commands as a client and then looks straight into the server's banks,
// database and files in the same process. The service has one session for all connections, so the
// selected bank, its sizes and the timeout carry over from one client to the next within a test.
// The service and library pointers are borrowed and are set once the simulator runs.
class PcmLegacyUploadTest : public ::testing::Test
{
protected:
    PcmLegacyUploadTest()
    {
        InstrumentSimulator::Options options;
        // A folder below the temporary one, so a test that puts a file into the storage root
        // writes it under "root/".
        options.storageRoot = storage.path + "/root";
        simulator.reset(new InstrumentSimulator(options));
    }
    // The mask belongs to the process and not to the simulator. Resetting it here also covers a
    // test that stops at a failed assertion, so that later tests read unscrambled images.
    ~PcmLegacyUploadTest() override { setSampleScrambleMask(0); }

    void SetUp() override
    {
        ASSERT_TRUE(simulator->start());
        service = simulator->getServer().getLegacyPcmServer();
        ASSERT_NE(nullptr, service);
        port = service->getPort();
        ASSERT_GT(port, 0) << "bound to a port the OS handed out";
        library = SoundLibrary::getExistingInstance();
        ASSERT_NE(nullptr, library);
    }

    /** A new connection that confirmed the version. */
    std::unique_ptr<LegacyClient> confirmed()
    {
        auto client = std::make_unique<LegacyClient>(port);
        // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        // A refused version is recorded and the client is still returned.
        EXPECT_EQ("200 OK", client->command("VERS 102"));
        return client;
    }

    /** The command, "200 OK", the payload, then the second reply. */
    static std::string write(LegacyClient& client, const std::string& line, const std::vector<uint8_t>& payload)
    {
        return client.write(line, payload);
    }

    SampleBankManager& manager() { return *simulator->getContext().get<SampleResources>().sampleBankManager; }
    // Null when no bank of that index exists, which the quit test relies on. Tests that read the
    // bank's contents while a client may change it hold the context's write lock.
    SampleBankBase* bankOf(uint16_t index) { return manager().findBank(collectionOf(index)); }
    // Database row of an object, looked up by its uuid in base64 form. The row starts as 0 and the
    // tests read 0 as "no such row".
    long long rowOf(const Poco::UUID& uuid)
    {
        long long row = 0;
        library->getDatabase()->selectColumnValue(Sound::COLUMN_UUID, uuidToBase64(uuid), Sound::COLUMN_ID, row, 0, 1);
        return row;
    }
    // Callers append a file name directly, so the returned path has to end in a separator.
    std::string collectionFolder(uint16_t index)
    {
        return getUuidFolderPath(library->getCollectionsFolder(), collectionOf(index)).toString();
    }

    TempFolder storage;
    std::unique_ptr<InstrumentSimulator> simulator;
    PcmSampleLegacyServer* service = nullptr;
    SoundLibrary* library = nullptr;
    int port = 0;
};

} // namespace

// Runs each sequence on a connection of its own, since a refusal ends the connection it came on.
// Each case lists the lines that must be accepted, followed by the one whose reply is checked.
TEST_F(PcmLegacyUploadTest, RepliesEndInCrLfAndFailuresCloseTheConnection)
{
    {
        LegacyClient client(port);
        EXPECT_EQ("509 Need version confirmation", client.command("BANK 1 1"));
        EXPECT_TRUE(client.closedByServer());
    }
    // In the NAME case, C3 opens a two-byte UTF-8 sequence and 28 cannot continue one, so the name
    // is malformed text. Bank 32769 is 0x8001 and is refused with the second argument 0; the whole
    // upload below opens 0x8003 with a 1 there. DONE is no failure, yet it closes the connection
    // as well.
    const struct
    {
        std::vector<std::string> lines;
        std::string last;
    } cases[] = {
        {{"VERS 101"}, "508 Incorrect protocol version"},
        {{"VERS"}, "506 Unknown command"},
        {{"VERS 102", "NAME x"}, "510 Commands Out Of Order"},
        {{"VERS 102", "BANK 1 1", "NAME Bad \xC3\x28 name"}, "500 Error"},
        {{"VERS 102", "BANK 32769 0"}, "511 RAM Bank not supported"},
        {{"VERS 102", ""}, "506 Unknown command"},
        {{"VERS 102", "BANK 1,0x 1"}, "500 Error"},
        {{"VERS 102", "WHAT 1"}, "506 Unknown command"},
        {{"VERS 102", "DONE"}, "220 Session complete"},
    };
    for (const auto& c : cases)
    {
        LegacyClient client(port);
        for (size_t i = 0; i + 1 < c.lines.size(); ++i)
            ASSERT_EQ("200 OK", client.command(c.lines[i]));
        EXPECT_EQ(c.last, client.command(c.lines.back())) << c.lines.back();
        EXPECT_TRUE(client.closedByServer()) << c.lines.back();
    }
    {
        LegacyClient client(port);
        ASSERT_EQ("200 OK", client.command("VERS 102"));
        // Confirming the version again is allowed and leaves the connection open.
        EXPECT_EQ("200 OK", client.command("VERS 102"));
        // Sent as four bare bytes. The same word is accepted through command() in the next block,
        // so what is refused is the line's length and not the word.
        client.sendRaw("QUIT");
        EXPECT_EQ("500 Error", client.reply()) << "a line no longer than its command word";
        EXPECT_TRUE(client.closedByServer());
    }
    {
        LegacyClient client(port);
        ASSERT_EQ("200 OK", client.command("VERS 102"));
        // QUIT gives up the bank but not the connection: the next bytes sent on it still get a
        // reply.
        EXPECT_EQ("225 Quit complete", client.command("QUIT"));
        client.sendRaw(std::string(512, 'A'));
        EXPECT_EQ("500 Error", client.reply()) << "a full command buffer";
        EXPECT_TRUE(client.closedByServer());
    }
}

// Shows in which order the service decides: sizes and offsets are judged from the command line
// alone, before "200 OK" invites the payload, and the contents of the records only once they have
// arrived.
TEST_F(PcmLegacyUploadTest, BoundsAreCheckedBeforeTheSenderIsAskedForItsPayload)
{
    {
        auto client = confirmed();
        ASSERT_EQ("200 OK", client->command("BANK 7 1"));
        ASSERT_EQ("200 OK", client->command("NAME   Piano  "));
        Context::WriteLock exclusive(simulator->getContext());
        // Blanks around the name are dropped, those inside the line before it included.
        EXPECT_EQ("Piano", bankOf(7)->getName());
        // 170 is no multiple of the 86 bytes of a sample record. The test still holds the write
        // lock here, so the reply must come without the service needing that lock; otherwise the
        // two would wait for each other.
        EXPECT_EQ("503 Size not integral multiple of data type", client->command("ALOC 0 170 44 56 28"));
    }
    {
        auto client = confirmed();
        // No BANK on this connection: the command sizes bank 7, selected on the connection that
        // was closed above.
        ASSERT_EQ("200 OK", client->command("ALOC 0 172 44 56 28"));
        // The bank was sized under the context's lock.
        Context::WriteLock exclusive(simulator->getContext());
        // While it is being uploaded the bank has this type. After saving and quitting it is
        // opened again as a SampleBankFlat.
        auto* bank = dynamic_cast<SampleBankBellflow*>(bankOf(7));
        ASSERT_NE(nullptr, bank);
        // 172 bytes are two samples of 86. 44 bytes are two key zones of 22, and 28 bytes are one
        // drum of 28, which brings a key zone of its own: three zones. 56 bytes are two
        // multisamples of 28, and the drum counts as one more: three.
        EXPECT_EQ(2, bank->getNumSamples());
        EXPECT_EQ(3, bank->getNumKeyZones());
        EXPECT_EQ(3, bank->getNumMultiSamples());
    }
    // A write names its length, then its offset. WSMP 86 86 starts where a section of 86 bytes
    // ends and gets 502; WSMP 172 86 starts inside 172 bytes but would end at 258 and gets 513.
    // WPCM goes on with an image number, bytes per frame and total size: 3 bytes do not divide by
    // 2, and 256 is refused as a number. The three large ALOC sizes are 65536 records each: 86, 28
    // and 22 times 65536.
    const struct
    {
        std::string setup;
        std::string line;
        std::string reply;
    } cases[] = {
        {"ALOC 0 86 22 28 0", "WSMP 86 86", "502 Offset into section too large"},
        {"ALOC 0 86 22 28 0", "WMLT 56 0", "513 Data Size Too Large"},
        {"ALOC 0 172 22 28 0", "WSMP 172 86", "513 Data Size Too Large"},
        {"ALOC 0 172 22 28 0", "WSMP 85 0", "503 Size not integral multiple of data type"},
        {"ALOC 0 172 22 28 0", "WSMP 86 1", "504 Offset not integral multiple of data type"},
        {"ALOC 0 172 22 28 0", "WSMP -86 0", "500 Error"},
        {"ALOC 0 172 22 28 0", "WDRM 28 0", "513 Data Size Too Large"},
        {"ALOC 0 172 22 28 0", "WPCM 3 0 0 2 3", "503 Size not integral multiple of data type"},
        {"ALOC 0 172 22 28 0", "WPCM 2 0 0 0 2", "500 Error"},
        {"ALOC 0 172 22 28 0", "WPCM 2 0 256 2 2", "500 Error"},
        {"ALOC 0 172 22 28 0", "WPCM -2 0 0 2 2", "500 Error"},
        {"ALOC 0 172 22 28 0", "WPCM 2 2147483647 0 2 2", "501 Image too large"},
        {"ALOC 0 172 22 28 0", "ALOC 0 5636096 0 0 0", "500 Error"},
        {"ALOC 0 172 22 28 0", "ALOC 0 0 0 1835008 28", "500 Error"},
        {"ALOC 0 172 22 28 0", "ALOC 0 0 1441792 0 28", "500 Error"},
        {"ALOC 0 172 22 28 0", "ALOC 0 -86 0 0 0", "500 Error"},
        {"ALOC 0 172 22 28 0", "SLMS 1", "500 Error"},
    };
    for (const auto& c : cases)
    {
        auto client = confirmed();
        // Each setup sizes bank 7 anew, so a case does not depend on the sizes left by the one
        // before it.
        ASSERT_EQ("200 OK", client->command(c.setup));
        EXPECT_EQ(c.reply, client->command(c.line)) << c.line;
        EXPECT_TRUE(client->closedByServer()) << c.line;
    }
    {
        auto client = confirmed();
        ASSERT_EQ("200 OK", client->command("ALOC 0 86 22 28 0"));
        // The command itself is within bounds and gets its payload. It fails on the contents: no
        // WMLT has yet described a multisample that includes key zone 0.
        EXPECT_EQ("500 Error", write(*client, "WREL 22 0", zoneRecord(0))) << "no multisample holds the zone";
        EXPECT_TRUE(client->closedByServer());
    }
    {
        auto client = confirmed();
        // Without an ALOC of its own, this write is measured against the one sample allocated in
        // the previous block. Length and offset fit, so the refusal comes from the record.
        EXPECT_EQ("500 Error", write(*client, "WSMP 86 0", sampleRecord(10, 0, 3))) << "3 channels";
        EXPECT_TRUE(client->closedByServer());
    }
    {
        // Set on the session that all connections share, so it would also shorten the waits of
        // later blocks; this one is therefore the last.
        service->getSession().setTimeoutMs(300);
        auto client = confirmed();
        // The service accepts the write and waits for 28 bytes that are never sent. The timeout
        // then gives the second reply.
        EXPECT_EQ("200 OK", client->command("WMLT 28 0"));
        EXPECT_EQ("540 Timeout - expected input not received - closing", client->reply());
        EXPECT_TRUE(client->closedByServer());
    }
}

// Sends twelve bytes in three writes of four and reads the resulting file. No SAVE is needed for
// it: the image is on disk as soon as its last part has arrived.
TEST_F(PcmLegacyUploadTest, AnImageInChunksIsCompletedOnceAndScrambledByTheMask)
{
    // Has to be set before the first chunk, as the bytes are scrambled on their way into the file.
    setSampleScrambleMask(0x5A3C);
    auto client = confirmed();
    ASSERT_EQ("200 OK", client->command("BANK 9 1"));
    ASSERT_EQ("200 OK", client->command("NAME Chunks"));
    ASSERT_EQ("200 OK", client->command("ALOC 0 86 22 28 0"));
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Offsets 0, 4 and 8 of a stated total of 12. Each chunk gets the same 201, so the reply does
    // not tell which one completed the image.
    for (size_t offset = 0; offset < data.size(); offset += 4)
        EXPECT_EQ("201 PCM image update complete",
                  write(*client, "WPCM 4 " + std::to_string(offset) + " 1 2 12",
                        std::vector<uint8_t>(data.begin() + static_cast<long>(offset),
                                             data.begin() + static_cast<long>(offset) + 4)));
    // The file is named after its uuid: kind 4, bank 9 and object 1, the image number given as the
    // third argument of WPCM.
    const std::string file = readWholeFile(
        collectionFolder(9) + uuidFromByteArray(builtInUuidBytes(0, 4, 9, 1)).toString());
    // 64 bytes before the data, 12 bytes of data and the 4 bytes of the trailing length make 80.
    ASSERT_GE(file.size(), 80u);
    // The mask is applied by position, its low byte at even offsets and its high byte at odd ones.
    // The first byte becomes 1 ^ 0x3C = 0x3D, the second 2 ^ 0x5A = 0x58.
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(static_cast<uint8_t>(data[i] ^ (i % 2 == 0 ? 0x3C : 0x5A)), static_cast<uint8_t>(file[64 + i]));
    uint32_t length = 0;
    std::memcpy(&length, file.data() + 76, 4);
    // The length has to reach exactly to the end of the file. A second trailer, written for
    // example after an earlier chunk, would make the file longer than that.
    ASSERT_EQ(file.size(), 80u + length) << "one ObjectInfo after the data";
    ZarvProtocolMessage::ObjectInfo info;
    ASSERT_TRUE(info.ParseFromString(file.substr(80)));
    EXPECT_EQ("Chunks", info.collection_name());
}

// Follows one bank through its whole life: uploaded, saved, described by an older metadata file,
// saved again, given up by the client and opened again from disk. Replies, files, database rows
// and the reopened objects are checked in turn.
TEST_F(PcmLegacyUploadTest, AWholeUploadBecomesAnInstalledCollection)
{
    // 0x8003 is the 32771 sent with BANK.
    const uint16_t index = 0x8003;
    auto client = confirmed();
    ASSERT_EQ("200 OK", client->command("BANK 32771 1"));
    ASSERT_EQ("200 OK", client->command("NAME Legacy Bank"));
    ASSERT_EQ("200 OK", client->command("ALOC 0 172 44 56 28"));
    // 2000 bytes at 2 bytes per frame are 1000 frames, shared by two samples of 500. The second
    // one therefore starts at byte 1000.
    EXPECT_EQ("201 PCM image update complete", write(*client, "WPCM 2000 0 0 2 2000", std::vector<uint8_t>(2000, 7)));
    EXPECT_EQ("202 CSample image update complete",
              write(*client, "WSMP 172 0", joined({sampleRecord(500, 0), sampleRecord(500, 1000)})));
    EXPECT_EQ("204 CMultisample image update complete",
              write(*client, "WMLT 56 0",
                    joined({multiSampleRecord(0, 1, "Piano-L"), multiSampleRecord(1, 1, "Bass")})));
    // Sent after the multisamples, because a key zone is refused while no multisample includes it.
    EXPECT_EQ("203 CSample keyZone image update complete",
              write(*client, "WREL 44 0", joined({zoneRecord(0), zoneRecord(1)})));
    // The drum plays sample 1, the same one as the second key zone; the reopened bank is checked
    // for this sharing below.
    EXPECT_EQ("205 CDrum sample image update complete", write(*client, "WDRM 28 0", drumRecord(1, "Kick")));
    EXPECT_EQ("221 All images saved", client->command("SAVE"));
    // The earlier workstation's description of the bank, left by the transfer.
    std::string image = std::string("TAVOKMTD") + '\x03' + '\0';
    const uint32_t counts[11] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t count : counts)
        image += std::string(reinterpret_cast<const char*>(&count), 4);
    // Each name is filled with blanks to 28 bytes. Only the two multisamples are listed, not the
    // drum.
    for (const char* name : {"Piano-L", "Bass"})
    {
        std::string record = name;
        record.resize(28, ' ');
        image += record;
    }
    storage.write("root/Internal/OrvaneSampleBankMetaData/Bank03/BankMetaData.img", image);
    // The description was not there at the first SAVE. This one finds it and writes the table that
    // leads from the old multisamples to the new ones.
    EXPECT_EQ("221 All images saved", client->command("SAVE"));
    const std::string remap = readWholeFile(collectionFolder(index) + "MultiSampleRemapTable");
    ASSERT_GT(remap.size(), 4u);
    ZarvProtocolMessage::OrvaneMultiSampleRemapping table;
    // The message begins after four leading bytes.
    ASSERT_TRUE(table.ParseFromString(remap.substr(4)));
    // One entry for each name in the description. The drum is a third multisample of the bank but
    // was not described there, so it has no entry.
    ASSERT_EQ(2, table.remap_size());
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(i, table.remap(i).old_multisample().index());
        EXPECT_EQ(8, static_cast<uint8_t>(table.remap(i).old_multisample().uuid()[15])) << "bank 0x8003: kind byte 8";
        Poco::UUID target;
        ASSERT_TRUE(uuidFromBytes(table.remap(i).new_multisample().uuid(), target));
        EXPECT_EQ(multiSampleOf(index, static_cast<uint32_t>(i)), target);
    }

    // "Piano-L" is stored without its "-L", and the drum follows the multisamples as number 2.
    const std::vector<std::string> names = {"Piano", "Bass", "Kick"};
    for (uint32_t i = 0; i < names.size(); ++i)
    {
        Sound::Record record;
        ASSERT_TRUE(library->readRecordByUuid(multiSampleOf(index, i), record)) << names[i];
        EXPECT_EQ(names[i], record.info().name());
        EXPECT_EQ("Legacy Bank", record.info().collection_name());
        EXPECT_EQ(Sound::DATA_TYPE_MULTISAMPLE, record.data_type());
    }
    EXPECT_EQ("225 Quit complete", client->command("QUIT"));
    // Unlike an unsaved bank, a saved one stays installed after QUIT.
    SoundLibraryBase::SampleCollectionInfo info;
    EXPECT_TRUE(library->getSampleCollection(collectionOf(index), info));
    {
        // The bank was opened under the context's lock.
        Context::WriteLock exclusive(simulator->getContext());
        auto* flat = dynamic_cast<SampleBankFlat*>(bankOf(index));
        ASSERT_NE(nullptr, flat) << "reopened from the saved files";
        EXPECT_EQ("Legacy Bank", flat->getName());
        ASSERT_EQ(3, flat->getNumMultiSamples());
        EXPECT_EQ("Kick", flat->getMultiSample(2)->getName());
        EXPECT_EQ(1, flat->getMultiSample(2)->getNumKeyZones());
        // Compares addresses: the drum's zone refers to the bank's own sample object and not to a
        // copy of it.
        EXPECT_EQ(flat->getSample(1), flat->getMultiSample(2)->getKeyZone(0)->getSample());
        // 500 frames are numbered 0 to 499.
        EXPECT_EQ(499, flat->getSample(0)->getLastFrame());
        EXPECT_EQ(1000, flat->getSample(1)->getDataSource()->getDataOffset());
    }

    // WSMP, SAVE and QUIT have all run by now and none of them has counted a refresh. It is DONE
    // that does, and only on a connection that wrote samples.
    EXPECT_EQ(0, service->getSession().getSampleRefreshCount());
    EXPECT_EQ("220 Session complete", client->command("DONE"));
    EXPECT_TRUE(client->closedByServer());
    EXPECT_EQ(1, service->getSession().getSampleRefreshCount()) << "a WSMP ran on this connection";
    {
        auto next = confirmed();
        EXPECT_EQ("220 Session complete", next->command("DONE"));
        EXPECT_TRUE(next->closedByServer());
        EXPECT_EQ(1, service->getSession().getSampleRefreshCount()) << "no WSMP on that connection";
    }
}

// An unsaved upload already has a folder and database rows, so giving it up has to remove them.
// The test first shrinks the bank and then quits, and checks the rows after both steps.
TEST_F(PcmLegacyUploadTest, QuitOfAnUnsavedBankDeletesItsFolderAndRows)
{
    auto client = confirmed();
    ASSERT_EQ("200 OK", client->command("BANK 5 1"));
    ASSERT_EQ("200 OK", client->command("ALOC 0 86 22 56 0"));
    EXPECT_EQ("201 PCM image update complete", write(*client, "WPCM 4 0 0 2 4", std::vector<uint8_t>(4, 1)));
    EXPECT_EQ("204 CMultisample image update complete",
              write(*client, "WMLT 56 0", joined({multiSampleRecord(0, 1, "One"), multiSampleRecord(0, 0, "Two")})));
    // The row is there straight after the write, before any SAVE. Without this check the zero
    // expected below would prove nothing.
    ASSERT_NE(0, rowOf(multiSampleOf(5, 1)));
    // From 56 bytes to 28: two multisamples become one, and number 1 is dropped while number 0
    // keeps its row.
    ASSERT_EQ("200 OK", client->command("ALOC 0 86 22 28 0"));
    EXPECT_EQ(0, rowOf(multiSampleOf(5, 1))) << "the dropped multisample's row goes";
    ASSERT_NE(0, rowOf(multiSampleOf(5, 0)));
    ASSERT_TRUE(Poco::File(collectionFolder(5)).exists());
    EXPECT_EQ("225 Quit complete", client->command("QUIT"));
    EXPECT_FALSE(Poco::File(collectionFolder(5)).exists());
    EXPECT_EQ(0, rowOf(multiSampleOf(5, 0)));
    EXPECT_EQ(nullptr, bankOf(5));
    // The connection survived the QUIT but no bank is selected any more, so there is nothing to
    // save.
    EXPECT_EQ("510 Commands Out Of Order", client->command("SAVE"));
}

TEST_F(PcmLegacyUploadTest, AuditionNeedsACurrentPerformance)
{
    auto client = confirmed();
    ASSERT_EQ("200 OK", client->command("BANK 6 1"));
    ASSERT_EQ("200 OK", client->command("ALOC 0 86 22 28 0"));
    // Multisample 0 exists after the ALOC, so its index is not the reason for the refusal.
    EXPECT_EQ("500 Error", client->command("SLMS 0")) << "no performance is selected";
    EXPECT_TRUE(client->closedByServer());

    Context& context = simulator->getContext();
    PerformanceSelect* select = simulator->getServer().getPerformanceSelect();
    ASSERT_NE(nullptr, select);
    {
        // Only the change itself is made under the lock. The block ends before the wait, because
        // the performance becomes current some time later and may need the lock for that.
        Context::WriteLock exclusive(context);
        select->getSelect().setValue(ParameterValue(int64_t(0)), Object::ChangedInternallyDirect);
    }
    // The lock is taken anew for each look and released in between, which leaves the loading room
    // to go on.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        Context::WriteLock exclusive(context);
        return select->getCurrentPerformance() != nullptr;
    }));
    client = confirmed();
    // Bank 6 and its sizes are still selected from the connection that was closed, so the audition
    // needs no new BANK or ALOC.
    EXPECT_EQ("200 OK", client->command("SLMS 0"));
    EXPECT_EQ("225 Quit complete", client->command("QUIT"));
}

// Saves a good bank, makes it impossible to save, and compares the files byte for byte with what
// they held before the failed attempt.
TEST_F(PcmLegacyUploadTest, AFailedSaveKeepsThePreviousFiles)
{
    auto client = confirmed();
    ASSERT_EQ("200 OK", client->command("BANK 4 1"));
    ASSERT_EQ("200 OK", client->command("ALOC 0 86 22 28 0"));
    EXPECT_EQ("201 PCM image update complete", write(*client, "WPCM 2000 0 0 2 2000", std::vector<uint8_t>(2000, 3)));
    EXPECT_EQ("202 CSample image update complete", write(*client, "WSMP 86 0", sampleRecord(500, 0)));
    ASSERT_EQ("221 All images saved", client->command("SAVE"));
    const std::string metadata = library->classifyObjectUuid(collectionOf(4)).toString();
    // The precache lies in the collection's folder as an object of kind 4, like the images, but
    // under the number 0xFFFFFFFE.
    const std::string precache = collectionFolder(4) + uuidFromByteArray(builtInUuidBytes(0, 4, 4, 0xFFFFFFFEu)).toString();
    const std::string savedMetadata = readWholeFile(metadata);
    const std::string savedPrecache = readWholeFile(precache);
    // Two empty reads would also compare equal at the end, so both files must have contents first.
    ASSERT_FALSE(savedMetadata.empty());
    ASSERT_FALSE(savedPrecache.empty());

    // Frames beyond the image: the precache cannot be built.
    EXPECT_EQ("202 CSample image update complete", write(*client, "WSMP 86 0", sampleRecord(100000, 0)));
    EXPECT_EQ("521 Error in image save", client->command("SAVE"));
    EXPECT_TRUE(client->closedByServer());
    EXPECT_EQ(savedMetadata, readWholeFile(metadata));
    EXPECT_EQ(savedPrecache, readWholeFile(precache));
}

// Sends sixty short sessions of random commands and asks for only two things: each reply is well
// formed or empty, and the service still works afterwards. Which command succeeds is left open.
TEST_F(PcmLegacyUploadTest, HostileCommandsAndPayloadsGetRepliesAndLeaveTheServiceWorking)
{
    // Many payloads below are shorter than announced. Each of them costs one full timeout, so it
    // is kept short.
    service->getSession().setTimeoutMs(200);
    const char* words[] = {"VERS", "BANK", "NAME", "ALOC", "WPCM", "WSMP", "WREL", "WMLT", "WDRM", "SLMS", "SAVE", "QUIT"};
    // Record sizes (22, 28, 86) and twice 86, the borders of 8, 16 and 32 bits, a number too long
    // for 64 bits, and text that is no plain number.
    const char* numbers[] = {"0", "1", "-1", "2", "22", "28", "86", "172", "255", "256", "65535", "65536",
                             "2147483647", "-2147483648", "4294967295", "99999999999999999999", "1,000", "x"};
    // A fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(89);
    // The distribution includes both ends, hence the count less one.
    const auto pick = [&random](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    int totalAccepted = 0;
    for (int round = 0; round < 60; ++round)
    {
        LegacyClient client(port);
        std::string reply = client.command("VERS 102");
        // A selected, allocated bank lets the write commands reach their checks.
        if (round % 10 == 0)
            reply = client.command("BANK 3 1");
        // Runs in each round. Without a BANK in this round it depends on whether an earlier one is
        // still selected, and after a random QUIT it may be refused; the round then ends before
        // its first step.
        if (reply == "200 OK")
            reply = client.command("ALOC 0 172 44 56 28");
        int accepted = 0;
        // Stops at the first reply that does not begin with 2, an empty one included, as the
        // connection is usually gone by then.
        for (int step = 0; step < 8 && reply.compare(0, 1, "2") == 0; ++step)
        {
            std::string line = words[pick(std::size(words))];
            const size_t arguments = pick(6);
            for (size_t i = 0; i < arguments; ++i)
                line += std::string(" ") + numbers[pick(std::size(numbers))];
            reply = client.command(line);
            accepted += reply == "200 OK" ? 1 : 0;
            // The four write commands are the only words beginning with W, and the only ones that
            // wait for a payload.
            if (reply == "200 OK" && line.compare(0, 1, "W") == 0)
            {
                // A payload of what the first argument announced, or less.
                long long length = 0;
                try
                {
                    // Skips the word and the blank after it. A line with no argument is shorter
                    // than that, so substr throws; stoll throws on "x" and on the overlong number.
                    // In each case the length stays 0. "1,000" is read as 1.
                    length = std::stoll(line.substr(5));
                }
                catch (const std::exception&)
                {
                }
                // Negative lengths become 0 and large ones are cut to 4096, so a write announced
                // as 65536 bytes is left incomplete and has to end by the timeout.
                std::vector<uint8_t> payload(static_cast<size_t>(std::min<long long>(std::max(0LL, length), 4096)));
                for (uint8_t& byte : payload)
                    byte = static_cast<uint8_t>(random());
                client.sendRaw(payload);
                reply = client.reply();
            }
            // Either nothing, when the connection has ended, or a code whose first character is a
            // digit, with a blank after the third character and some text behind it.
            EXPECT_TRUE(reply.empty() || (reply.size() > 4 && std::isdigit(static_cast<unsigned char>(reply[0]))
                                          && reply[3] == ' '))
                << line << ": " << reply;
        }
        totalAccepted += accepted;
    }
    // Guards against an empty success: if each command were refused at once, the loop would test
    // only the refusals.
    EXPECT_GT(totalAccepted, 0);
    auto client = confirmed();
    EXPECT_EQ("225 Quit complete", client->command("QUIT"));
}

// Uploads a bank without saving it, plays a note on it and looks into the voice's render state.
// Audio blocks run only when the test steps them, so whatever waits for a block has to be started
// while stepping goes on, or it would never finish.
TEST_F(PcmLegacyUploadTest, ANoteOnTheBankBeingUploadedPlaysItsCompressedSampleFromTheStatesDecodedAtItsStart)
{
    // The current performance (the default one) sounds on the engine's blocks, stepped here.
    Context& context = simulator->getContext();
    context.get<EngineResources>().engine->getSystemCost()->setReactiveStealingEnabled(false);
    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    // One block at a time. This is the only thing that moves the engine forward in this test.
    const auto step = [&] { driver.runBlocks(1); };
    /** The legacy command, its payload when it has one, then the reply, while blocks run. */
    const auto send = [&](LegacyClient& client, const std::string& line, const std::vector<uint8_t>& payload)
    {
        std::string answer;
        // The command may wait in the server for a block, so it cannot simply be called and waited
        // for. The answer is captured by reference and read only after the helper has returned.
        TestSupport::changeWhileStepping(
            step, [&] { answer = payload.empty() ? client.command(line) : write(client, line, payload); });
        return answer;
    };
    PerformanceSelect* select = simulator->getServer().getPerformanceSelect();
    ASSERT_NE(nullptr, select);
    TestSupport::changeWhileStepping(step,
                                     [&]
                                     {
                                         Context::WriteLock exclusive(context);
                                         select->getSelect().setValue(ParameterValue(int64_t(0)),
                                                                      Object::ChangedInternallyDirect);
                                     });
    // Loading it waits for blocks while it holds the context's lock: it is watched from another thread.
    bool current = false;
    TestSupport::changeWhileStepping(step,
                                     [&]
                                     {
                                         current = TestSupport::waitFor(
                                             [&]
                                             {
                                                 Context::WriteLock exclusive(context);
                                                 const Performance* performance = select->getCurrentPerformance();
                                                 // Being selected is not enough: the performance must
                                                 // also have finished loading and be live before a
                                                 // note on it can sound.
                                                 return performance != nullptr
                                                        && performance->getLoadState() == PoolObject::Loaded
                                                        && performance->isLive();
                                             });
                                     });
    ASSERT_TRUE(current) << "the default performance sounds";

    // One multisample of one key zone: the compressed codes of the simulator's collection, one byte a
    // frame, their predictor integrating (c0 = 1.0), gain 0.5, played from frame 8.
    const std::string codes = SamplePlayer::compressedCodes();
    // Starts from the usual record and overwrites single fields in place, with the multi-byte
    // values in big-endian order. The start frame and the coefficient written here are compared
    // with the voice's state at the end.
    std::vector<uint8_t> sample = sampleRecord(SamplePlayer::compressedFrames, 0);
    putBe32(sample, 0, 48000);
    sample[5] = 0x20; // channel info: compressed
    sample[7] = 1;
    putBe32(sample, 8, SamplePlayer::compressedStart);
    putBe16(sample, 68, static_cast<uint32_t>(SamplePlayer::compressedCoefficient));
    putBe32(sample, 72, 268435456u);
    auto client = confirmed();
    ASSERT_EQ("200 OK", send(*client, "BANK 9 1", {}));
    ASSERT_EQ("200 OK", send(*client, "ALOC 0 86 22 28 0", {}));
    // One byte per frame this time, so 256 bytes are 256 frames.
    ASSERT_EQ("201 PCM image update complete",
              send(*client, "WPCM 256 0 0 1 256", std::vector<uint8_t>(codes.begin(), codes.end())));
    ASSERT_EQ("202 CSample image update complete", send(*client, "WSMP 86 0", sample));
    ASSERT_EQ("204 CMultisample image update complete", send(*client, "WMLT 28 0", multiSampleRecord(0, 1, "Codes")));
    // After WMLT, for the same reason as in the whole upload: the zone needs a multisample that
    // includes it.
    ASSERT_EQ("203 CSample keyZone image update complete", send(*client, "WREL 22 0", zoneRecord(0)));
    ASSERT_EQ("200 OK", send(*client, "SLMS 0", {})) << "the performance's layers play the uploaded multisample";

    // The live patch's layers hold the sample's cached start; it loads before the note.
    const SampleDataSourceBase* source = bankOf(9)->getSample(0)->getDataSource();
    ASSERT_GT(source->getNumStartCaches(), 0);
    const SampleStartCache& cache = source->getStartCache(0);
    // Steps inside the condition, as the loading makes no progress without blocks. The use count
    // shows that the layers hold the cache, the load state that its data is there.
    ASSERT_TRUE(TestSupport::waitFor(
        [&]
        {
            step();
            return cache.getUseCount() > 0 && cache.getLoadState() == PoolObject::Loaded;
        }));
    // The count with the layers alone, taken before the note. The voice adds its own hold, and the
    // test waits below for the count to come back to this value.
    const int32_t heldByLayers = cache.getUseCount();

    // A note on the default performance's track: a voice of the simulator's model.
    VoicePool& pool = *context.get<EngineResources>().voicePool;
    // Looks for an active voice by its note number and gives null when none sounds. It is asked
    // anew after each step, since voices enter and leave the list as blocks run.
    const auto playing = [&]() -> Voice*
    {
        LinkedList<Voice>& voices = pool.getVoices(VoicePool::Active);
        for (Voice* voice = voices.head(); voice != nullptr; voice = voices.next(*voice))
            if (voice->getNote() == 60)
                return voice;
        return nullptr;
    };
    const uint8_t noteOn[3] = {0x90, 60, 40};
    // This only queues the note on (key 60, velocity 40). A voice appears when a later block
    // handles the message, hence the stepping wait.
    ASSERT_TRUE(context.get<EngineResources>().engine->getSubrateEventProcessor()->queueMidiMessage(
        nullptr, MidiMessage(noteOn, 3)));
    ASSERT_TRUE(TestSupport::waitFor(
        [&]
        {
            step();
            return playing() != nullptr;
        }));
    // No block has run since the wait ended, so the voice is still there. The pointer is not used
    // again after the note off.
    Voice* voice = playing();
    // The cast holds because the voices here are of the simulator's model. The processor serves a
    // vector of voices, and the lane picks this voice's entry in each of its arrays.
    const auto& processor = *static_cast<SimulatorVectorProcessor*>(voice->getVector().getModelProcessor());
    const size_t lane = static_cast<size_t>(voice->getLane());
    EXPECT_NE(nullptr, processor.osc.dataSource[lane]) << "the bank's sample plays";
    EXPECT_EQ(1, processor.render.encoded[lane]);
    EXPECT_EQ(int32_t{SamplePlayer::compressedStart}, processor.osc.startFrame[lane]);
    // The coefficients, then the values decoded before the start frame: 8 and 7 steps of 178.
    const std::array<int16_t, 4> states{SamplePlayer::compressedCoefficient, 0, 8 * 178, 7 * 178};
    for (size_t i = 0; i < states.size(); ++i)
        EXPECT_EQ(states[i], processor.render.decoderStates[lane][i]) << i;
    EXPECT_GT(processor.render.gainLeft[lane], 0.0f);
    // Released, the voice ends; then the bank is given up.
    const uint8_t noteOff[3] = {0x80, 60, 0};
    ASSERT_TRUE(context.get<EngineResources>().engine->getSubrateEventProcessor()->queueMidiMessage(
        nullptr, MidiMessage(noteOff, 3)));
    EXPECT_TRUE(TestSupport::waitFor(
        [&]
        {
            step();
            return playing() == nullptr;
        }));
    // Its hold on the cached start is given back (on the edit thread) before the bank goes.
    EXPECT_TRUE(TestSupport::waitFor(
        [&]
        {
            step();
            return cache.getUseCount() == heldByLayers;
        }));
    // Also sent while stepping. The bank was never saved, so this deletes it, and neither the
    // source nor the cache reference may be used after it.
    EXPECT_EQ("225 Quit complete", send(*client, "QUIT", {}));
}
