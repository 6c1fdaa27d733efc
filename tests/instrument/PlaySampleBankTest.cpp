// Sample banks a client changes on the running simulator while its voices
// play them: uploaded over the legacy PCM port, saved, dropped, replaced by
// an import over RPC. The default performance plays multisample 0 (velocity
// 1..63) and 1 (64..127) of collection 7, the bank the tests upload.
#include "../support/TempFolder.h"
#include "../support/WaitFor.h"
#include "LegacyUploadClient.h"
#include "PlayTestSupport.h"
#include "RemoteFileSystem.h"

#include "API/Message/SoundLibraryMessages.rpcz.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace play = PlaySupport;
namespace pb = ZarvProtocolMessage;
using LegacyUpload::LegacyClient;
using TestSupport::waitFor;

namespace
{

/** The bank: sample 0 a short looped sine that sounds while held
    (multisample 0, the low velocity layer), sample 1 a one-shot of about
    five seconds at its root key that streams beyond its start data
    (multisample 1). */
constexpr uint32_t loopedFrames = 4000;
constexpr uint32_t oneShotFrames = 240000;
constexpr int rootKey = 60;
constexpr int loopedVelocity = 30;
constexpr int oneShotVelocity = 100;

std::vector<uint8_t> sine(uint32_t frames)
{
    std::vector<uint8_t> bytes(size_t{frames} * 2);
    for (uint32_t i = 0; i < frames; ++i)
    {
        const auto value = static_cast<int16_t>(std::lround(12000.0 * std::sin(i * 2.0 * M_PI / 100.0)));
        bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    }
    return bytes;
}

/** The files of bank 7's folder under a storage root, by name. */
std::map<std::string, std::string> collectionFiles(const std::string& root)
{
    const std::string folder = root + "/Internal/Collections/Sample/00-0007";
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    std::map<std::string, std::string> files;
    for (const std::string& name : names)
    {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        files[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

/** Whether the file name is that of a collection's precache file (object
    index -2, little-endian in the name's last eight digits). */
bool isPrecacheFile(const std::string& name)
{
    return name.size() == 36 && name.compare(28, 8, "feffffff") == 0;
}

/** A simulator playing the default performance, whose bank 7 a client
    uploads over the legacy port. */
class PlaySampleBankTest : public ::testing::Test
{
protected:
    void SetUp() override { start(*session); }

    static void start(play::Session& running)
    {
        std::string why;
        ASSERT_TRUE(running.ready(why)) << why;
        ASSERT_NE(0, running.process.legacyPcmPort) << "the simulator names its legacy upload port";
        ASSERT_TRUE(play::stopStealingForLateBlocks(running.client));
        ASSERT_TRUE(play::selectPerformance(running.client, 0)) << "the default performance does not sound";
    }

    Calypter::VKMClient& client() { return session->client; }
    std::unique_ptr<LegacyClient> connect()
    {
        auto legacy = std::make_unique<LegacyClient>(session->process.legacyPcmPort);
        EXPECT_EQ("200 OK", legacy->command("VERS 102"));
        return legacy;
    }

    /** BANK 7 and the bank's images; every reply as expected. */
    static void upload(LegacyClient& legacy)
    {
        ASSERT_EQ("200 OK", legacy.command("BANK 7 1"));
        ASSERT_EQ("200 OK", legacy.command("NAME Uploaded"));
        ASSERT_EQ("200 OK", legacy.command("ALOC 0 172 44 56 0"));
        std::vector<uint8_t> image = sine(loopedFrames);
        const std::vector<uint8_t> long_ = sine(oneShotFrames);
        image.insert(image.end(), long_.begin(), long_.end());
        const size_t chunk = 65536;
        for (size_t offset = 0; offset < image.size(); offset += chunk)
        {
            const size_t length = std::min(chunk, image.size() - offset);
            ASSERT_EQ("201 PCM image update complete",
                      legacy.write("WPCM " + std::to_string(length) + " " + std::to_string(offset) + " 0 2 "
                                       + std::to_string(image.size()),
                                   std::vector<uint8_t>(image.begin() + static_cast<long>(offset),
                                                        image.begin() + static_cast<long>(offset + length))));
        }
        using namespace LegacyUpload;
        ASSERT_EQ("202 CSample image update complete",
                  legacy.write("WSMP 172 0", joined({sampleRecord(loopedFrames, 0),
                                                     sampleRecord(oneShotFrames, loopedFrames * 2, 1, oneShotFlag)})));
        ASSERT_EQ(
            "204 CMultisample image update complete",
            legacy.write("WMLT 56 0", joined({multiSampleRecord(0, 1, "Looped"), multiSampleRecord(1, 1, "OneShot")})));
        ASSERT_EQ("203 CSample keyZone image update complete",
                  legacy.write("WREL 44 0", joined({zoneRecord(0), zoneRecord(1)})));
    }

    /** The whole upload, saved and closed: bank 7 is an installed collection. */
    void installBank()
    {
        auto legacy = connect();
        ASSERT_NO_FATAL_FAILURE(upload(*legacy));
        ASSERT_EQ("221 All images saved", legacy->command("SAVE"));
        ASSERT_EQ("225 Quit complete", legacy->command("QUIT"));
        ASSERT_EQ("220 Session complete", legacy->command("DONE"));
    }

    ::testing::AssertionResult meterReaches(const std::string& name, std::int64_t value)
    {
        if (play::waitForMeter(client(), name, value))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << name << " never showed " << value << " (" << play::describeVoices(client()) << ")";
    }

    /** The bank's start data is in sample memory and its load has ended
        (the engine's "Loading Sound Data" is gone). */
    static ::testing::AssertionResult startDataLoaded(Calypter::VKMClient& running)
    {
        if (waitFor(
                [&] {
                    return play::meter(running, "Used PCM Memory") > 0
                           && play::idOf(running, "|Progress|Loading Sound Data") == 0;
                },
                play::waitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"Used PCM Memory\" stays " << play::meter(running, "Used PCM Memory");
    }

    /** Strikes the key (again) and waits a moment for a voice to show;
        false when none did. */
    static bool strike(Calypter::VKMClient& running, int key, int velocity)
    {
        play::noteOff(running, 1, key);
        return play::noteOn(running, 1, key, velocity)
               && waitFor([&] { return play::meter(running, "Voice Count") >= 1; }, 2000);
    }

    /** A note of the one-shot layer plays its sample: it streams what its
        start data does not hold, as no silent voice does. Struck again
        whenever no voice sounds (a refresh of the samples in use ends
        voices). */
    static ::testing::AssertionResult samplePlays(Calypter::VKMClient& running)
    {
        const bool streamed = waitFor(
            [&]
            {
                if (play::meter(running, "Voice Count") == 0)
                    strike(running, rootKey, oneShotVelocity);
                return play::meter(running, "Streaming Buffer Count") > 0;
            },
            play::waitMs);
        const std::string voices = play::describeVoices(running);
        play::noteOff(running, 1, rootKey);
        if (!streamed)
            return ::testing::AssertionFailure() << "the note plays nothing (" << voices << ")";
        return ::testing::AssertionSuccess();
    }

    /** Holds a note of the looped layer: it sounds until its voice ends.
        Struck again while no voice shows (a refresh of the samples in use
        that the upload's last reply came before ends voices). */
    void holdLoopedNote()
    {
        const bool sounds = waitFor([&] { return strike(client(), 72, loopedVelocity); }, play::waitMs);
        ASSERT_TRUE(sounds) << play::describeVoices(client());
    }

    /** The held voice ended while its key is still down, and the process serves on. */
    void expectVoicesEndedAndRunning()
    {
        EXPECT_TRUE(meterReaches("Voice Count", 0)) << "the voices of the bank that went are ended";
        EXPECT_TRUE(session->process.isRunning());
        EXPECT_TRUE(play::noteOff(client(), 1, 72));
    }

    /** installBank, then the instrument starts again on its storage: the
        collection preloads at start, and no load of the upload is pending. */
    void installBankAndRestart()
    {
        ASSERT_NO_FATAL_FAILURE(installBank());
        ASSERT_EQ(0, session->stop());
        installer = std::move(session);
        session = std::make_unique<play::Session>(std::vector<std::string>{"--storage", root()});
        ASSERT_NO_FATAL_FAILURE(start(*session));
        ASSERT_TRUE(startDataLoaded(client()));
    }

    std::string root() const { return (installer ? installer : session)->process.storage.path; }

    /** The collection the tests upload as listed by the instrument; false
        when it is not listed under its name. */
    static bool findUploaded(Calypter::VKMClient& running,
                             pb::GetAllSampleCollectionInfoResponse::CollectionInfo& found)
    {
        pb::GetAllSampleCollectionInfoResponse listed;
        if (!running
                 .call(&pb::SoundLibraryService_Stub::GetAllSampleCollectionInfo,
                       pb::GetAllSampleCollectionInfoRequest(), listed, play::callMs)
                 .replied())
            return false;
        for (const auto& info : listed.collection_info())
            if (info.name() == "Uploaded")
            {
                found = info;
                return true;
            }
        return false;
    }

    /** Bank 7 uploaded and saved by this simulator, which then stops: the
        files it wrote for the collection, by name. */
    std::map<std::string, std::string> filesTheInstrumentWrites()
    {
        installBank();
        std::map<std::string, std::string> files = collectionFiles(root());
        EXPECT_EQ(0, session->stop());
        return files;
    }

    /** The first simulator, stopped, whose storage a restart serves. */
    std::unique_ptr<play::Session> installer;
    std::unique_ptr<play::Session> session = std::make_unique<play::Session>();
};

} // namespace

TEST_F(PlaySampleBankTest, AnUploadedBankPlaysOnceSavedAndAfterARestart)
{
    installBank();
    EXPECT_TRUE(startDataLoaded(client()));
    EXPECT_TRUE(samplePlays(client()));

    EXPECT_EQ(0, session->stop());
    play::Session restarted({"--storage", root()});
    ASSERT_NO_FATAL_FAILURE(start(restarted));
    EXPECT_TRUE(startDataLoaded(restarted.client)) << "the installed collection preloads at start";
    EXPECT_TRUE(samplePlays(restarted.client));

    EXPECT_EQ(0, restarted.stop());
}

TEST_F(PlaySampleBankTest, DroppingTheBankOverTheLegacyPortEndsItsVoices)
{
    // The bank in the storage root at start, dropped while a voice plays it.
    installBankAndRestart();
    holdLoopedNote();
    auto legacy = connect();
    EXPECT_EQ("200 OK", legacy->command("BANK 7 1"));
    expectVoicesEndedAndRunning();
    EXPECT_EQ("225 Quit complete", legacy->command("QUIT"));
    EXPECT_EQ(0, session->stop());
}

TEST_F(PlaySampleBankTest, ImportingAReplacementEndsTheVoicesOfTheBankItReplaces)
{
    installBankAndRestart();
    // The collection's files as the instrument wrote them, offered again.
    const std::string installed = root() + "/Internal/Collections/Sample/00-0007";
    std::vector<std::string> files;
    Poco::File(installed).list(files);
    ASSERT_FALSE(files.empty());
    Poco::File(root() + "/External/Bank7").createDirectories();
    for (const std::string& file : files)
        Poco::File(installed + "/" + file).copyTo(root() + "/External/Bank7/" + file);

    holdLoopedNote();
    pb::ImportFolderRequest request;
    request.set_path("/External/Bank7");
    pb::ImportFolderResponse response;
    ASSERT_TRUE(client().call(&pb::SoundLibraryService_Stub::ImportFolder, request, response, play::waitMs).replied());
    EXPECT_EQ(pb::RESULT_OK, response.result());
    EXPECT_GE(response.num_pcm_bank_files_imported(), 1);
    expectVoicesEndedAndRunning();
    EXPECT_TRUE(samplePlays(client())) << "the imported bank plays";
    EXPECT_EQ(0, session->stop());
}

TEST_F(PlaySampleBankTest, SavingAndQuittingAnUploadWhileItPlaysEndsItsVoices)
{
    {
        auto legacy = connect();
        ASSERT_NO_FATAL_FAILURE(upload(*legacy));
        // The voices look the uploaded bank up.
        ASSERT_EQ("220 Session complete", legacy->command("DONE"));
    }
    holdLoopedNote();
    auto legacy = connect();
    EXPECT_EQ("221 All images saved", legacy->command("SAVE"));
    EXPECT_TRUE(session->process.isRunning());
    // QUIT reopens the saved bank from its files in place of the upload's.
    EXPECT_EQ("225 Quit complete", legacy->command("QUIT"));
    expectVoicesEndedAndRunning();
    EXPECT_TRUE(startDataLoaded(client()));
    EXPECT_TRUE(samplePlays(client())) << "the saved bank plays";
    EXPECT_EQ("220 Session complete", legacy->command("DONE"));
    EXPECT_EQ(0, session->stop());
}

TEST_F(PlaySampleBankTest, ACollectionWrittenWithWriteFileIsTakenInByItsImport)
{
    // The collection's files as the instrument wrote them, kept, and the collection dropped.
    installBank();
    const std::string installed = root() + "/Internal/Collections/Sample/00-0007";
    std::vector<std::string> names;
    Poco::File(installed).list(names);
    std::vector<std::string> contents;
    for (const std::string& name : names)
    {
        std::ifstream in(installed + "/" + name, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    {
        auto legacy = connect();
        ASSERT_EQ("200 OK", legacy->command("BANK 7 1"));
        ASSERT_EQ("225 Quit complete", legacy->command("QUIT"));
    }
    ASSERT_FALSE(Poco::File(installed).exists());

    // Written back over RPC in 128 KiB chunks, then imported.
    Calypter::RemoteFileSystem& files = *client().getFileSystem();
    for (size_t i = 0; i < names.size(); ++i)
        for (size_t offset = 0; offset == 0 || offset < contents[i].size(); offset += 131072)
            ASSERT_TRUE(files.writeFile(Poco::Path("/External/Written/" + names[i]), offset,
                                        contents[i].substr(offset, 131072)))
                << names[i];
    pb::ImportFolderRequest request;
    request.set_path("/External/Written");
    pb::ImportFolderResponse imported;
    ASSERT_TRUE(client().call(&pb::SoundLibraryService_Stub::ImportFolder, request, imported, play::waitMs).replied());
    EXPECT_EQ(pb::RESULT_OK, imported.result());

    pb::GetAllSampleCollectionInfoResponse listed;
    ASSERT_TRUE(client()
                    .call(&pb::SoundLibraryService_Stub::GetAllSampleCollectionInfo,
                          pb::GetAllSampleCollectionInfoRequest(), listed, play::callMs)
                    .replied());
    const pb::GetAllSampleCollectionInfoResponse::CollectionInfo* info = nullptr;
    for (const auto& listedInfo : listed.collection_info())
        if (listedInfo.name() == "Uploaded")
            info = &listedInfo;
    ASSERT_NE(nullptr, info) << "the imported collection is listed";
    EXPECT_GT(info->ram_size_bytes(), 0u);
    EXPECT_TRUE(startDataLoaded(client()));

    // Imported anew it is not preloaded (the import's choice); marked, it
    // preloads and plays from the next start.
    pb::SetSampleCollectionPreloadRequest mark;
    mark.set_collection_uuid(info->uuid());
    mark.set_preload(true);
    pb::SetSampleCollectionPreloadResponse marked;
    ASSERT_TRUE(
        client().call(&pb::SoundLibraryService_Stub::SetSampleCollectionPreload, mark, marked, play::callMs).replied());
    EXPECT_EQ(pb::RESULT_OK, marked.result());
    EXPECT_EQ(0, session->stop());
    play::Session restarted({"--storage", root()});
    ASSERT_NO_FATAL_FAILURE(start(restarted));
    EXPECT_TRUE(startDataLoaded(restarted.client));
    EXPECT_TRUE(samplePlays(restarted.client)) << "the imported collection plays";
    EXPECT_EQ(0, restarted.stop());
}

// A collection the instrument wrote, written with WriteFile into another
// running instrument and imported: it plays in that same run, with its
// precache file or without one; marked for preloading, its precache loads.
TEST_F(PlaySampleBankTest, ACollectionImportedFromAnotherInstrumentPlaysAtOnce)
{
    const std::map<std::string, std::string> written = filesTheInstrumentWrites();
    ASSERT_EQ(3u, written.size()) << "metadata, data and precache file";
    struct Case
    {
        const char* name;
        bool withPrecache;
        bool markForPreload;
    };
    for (const Case& c : {Case{"with its precache file", true, false}, Case{"marked for preloading", true, true},
                          Case{"without a precache file", false, false}})
    {
        SCOPED_TRACE(c.name);
        play::Session other;
        ASSERT_NO_FATAL_FAILURE(start(other));
        Calypter::RemoteFileSystem& files = *other.client.getFileSystem();
        for (const auto& [name, bytes] : written)
        {
            if (!c.withPrecache && isPrecacheFile(name))
                continue;
            for (size_t offset = 0; offset == 0 || offset < bytes.size(); offset += 131072)
                ASSERT_TRUE(
                    files.writeFile(Poco::Path("/External/Written/" + name), offset, bytes.substr(offset, 131072)))
                    << name;
        }
        pb::ImportFolderRequest request;
        request.set_path("/External/Written");
        pb::ImportFolderResponse imported;
        ASSERT_TRUE(
            other.client.call(&pb::SoundLibraryService_Stub::ImportFolder, request, imported, play::waitMs).replied());
        ASSERT_EQ(pb::RESULT_OK, imported.result());
        pb::GetAllSampleCollectionInfoResponse::CollectionInfo info;
        ASSERT_TRUE(findUploaded(other.client, info)) << "the imported collection is listed";
        EXPECT_EQ(c.withPrecache, info.ram_size_bytes() > 0);

        if (c.markForPreload)
        {
            // Before any note: the precache's bytes come into sample memory.
            pb::SetSampleCollectionPreloadRequest mark;
            mark.set_collection_uuid(info.uuid());
            mark.set_preload(true);
            pb::SetSampleCollectionPreloadResponse marked;
            ASSERT_TRUE(
                other.client.call(&pb::SoundLibraryService_Stub::SetSampleCollectionPreload, mark, marked, play::callMs)
                    .replied());
            EXPECT_EQ(pb::RESULT_OK, marked.result());
            const auto used = static_cast<std::int64_t>(info.ram_size_bytes());
            EXPECT_TRUE(waitFor([&] { return play::meter(other.client, "Used PCM Memory") >= used; }, play::waitMs))
                << "\"Used PCM Memory\" stays " << play::meter(other.client, "Used PCM Memory") << ", below the "
                << used << " bytes of the precache";
        }
        EXPECT_TRUE(samplePlays(other.client)) << "the imported collection plays";
        EXPECT_TRUE(play::waitForMeter(other.client, "Voice Count", 0)) << "the one-shot ends";
        EXPECT_EQ(0, other.stop());
    }
}

// A sample collection dropped into the internal drop folder comes in whole
// at start and plays at once; a bad file beside it stays there. After a
// restart the collection is listed with its name and plays.
TEST_F(PlaySampleBankTest, ACollectionDroppedForAutoImportPlaysAtOnceAndAfterARestart)
{
    const std::map<std::string, std::string> written = filesTheInstrumentWrites();
    ASSERT_EQ(3u, written.size());
    TestSupport::TempFolder dropRoot{"zarv-collection-drop", true};
    const std::string drop = dropRoot.path + "/Internal/AutoImport";
    for (const auto& [name, bytes] : written)
        dropRoot.write("Internal/AutoImport/" + name, bytes);
    dropRoot.write("Internal/AutoImport/broken.performance", "not a stored object");

    {
        play::Session dropped({"--storage", dropRoot.path});
        ASSERT_NO_FATAL_FAILURE(start(dropped));
        pb::GetAllSampleCollectionInfoResponse::CollectionInfo info;
        EXPECT_TRUE(findUploaded(dropped.client, info)) << "listed with its name";
        EXPECT_TRUE(samplePlays(dropped.client)) << "the dropped collection plays";
        EXPECT_TRUE(play::waitForMeter(dropped.client, "Voice Count", 0));
        for (const auto& entry : written)
            EXPECT_FALSE(Poco::File(drop + "/" + entry.first).exists()) << entry.first << " moved into the library";
        EXPECT_TRUE(Poco::File(drop + "/broken.performance").exists()) << "the bad file stays";
        EXPECT_EQ(0, dropped.stop());
    }
    play::Session restarted({"--storage", dropRoot.path});
    ASSERT_NO_FATAL_FAILURE(start(restarted));
    pb::GetAllSampleCollectionInfoResponse::CollectionInfo info;
    EXPECT_TRUE(findUploaded(restarted.client, info)) << "listed with its name after a restart";
    EXPECT_TRUE(samplePlays(restarted.client)) << "after a restart";
    EXPECT_EQ(0, restarted.stop());
}
