// The transfer's writes against an instrument (the framework's server in this
// process) whose file-system service holds every WriteFile until the test
// answers it: several writes are under way at once, the bar shows only the
// bytes of the answered chunks from the first on, and a refused write ends
// the transfer.
#include "InstrumentAppSupport.h"
#include "UpdateImageMaker.h"

#include "InstallUpdateComponent.h"
#include "UpdateImageValidator.h"

#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "Services/FileSystemServiceImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>

using namespace Calypter::Common;
using Maker = ZarvTest::UpdateImageMaker;
namespace pb = ZarvProtocolMessage;

namespace
{

const char* const heldDeviceName = "Zarv morphline 61";
const std::string heldInfoPath = "/Updater/CurrentUpdater/install.info";
const std::string heldFirmwarePath = "/Updater/CurrentUpdater/firmware.bin";
constexpr std::size_t chunkSize = UpdateImageValidator::chunkBytes;
constexpr std::size_t writeWindow = InstallUpdateComponent::SystemUpdateThread::maxWritesInFlight;

/** The file-system service with every WriteFile held until the test writes
    it through the real service or refuses it. The RPC workers may hand
    writes sent together over in any order: they are found by their offset. */
class HeldWriteService : public Calypter::FileSystemServiceImpl
{
public:
    using FileSystemServiceImpl::FileSystemServiceImpl;

    void WriteFile(const pb::WriteFileRequest& request, rpcz::reply<pb::WriteFileResponse> reply) override
    {
        std::lock_guard<std::mutex> guard(lock);
        Write write{request, std::move(reply), request.file_offset_bytes()};
        for (const auto& other : writes)
            if (other.request.file_path() == request.file_path() && !other.reply.replied())
                write.firstUnanswered = std::min(write.firstUnanswered, other.request.file_offset_bytes());
        writes.push_back(std::move(write));
    }

    /** Runs the message loop until the write of path at offset has arrived. */
    bool waitFor(const std::string& path, std::uint64_t offset)
    {
        return ZarvTest::waitUntil(
            [&]
            {
                std::lock_guard<std::mutex> guard(lock);
                return find(path, offset) != nullptr;
            },
            20000);
    }

    std::size_t arrived()
    {
        std::lock_guard<std::mutex> guard(lock);
        return writes.size();
    }

    /** The lowest offset of the path's writes that were unanswered when the
        write at offset arrived (itself included). */
    std::uint64_t firstUnansweredAtArrival(const std::string& path, std::uint64_t offset)
    {
        std::lock_guard<std::mutex> guard(lock);
        const Write* write = find(path, offset);
        return write != nullptr ? write->firstUnanswered : 0;
    }

    void write(const std::string& path, std::uint64_t offset) { answer(path, offset, true); }
    void refuse(const std::string& path, std::uint64_t offset) { answer(path, offset, false); }

    /** Writes every write that waits. */
    void writeAll()
    {
        std::vector<std::pair<std::string, std::uint64_t>> waiting;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& write : writes)
                if (!write.reply.replied())
                    waiting.emplace_back(write.request.file_path(), write.request.file_offset_bytes());
        }
        for (const auto& write : waiting)
            answer(write.first, write.second, true);
    }

private:
    struct Write
    {
        pb::WriteFileRequest request;
        rpcz::reply<pb::WriteFileResponse> reply;
        std::uint64_t firstUnanswered;
    };

    Write* find(const std::string& path, std::uint64_t offset)
    {
        for (auto& write : writes)
            if (write.request.file_path() == path && write.request.file_offset_bytes() == offset)
                return &write;
        return nullptr;
    }

    void answer(const std::string& path, std::uint64_t offset, bool written)
    {
        pb::WriteFileRequest request;
        rpcz::reply<pb::WriteFileResponse> reply(nullptr);
        {
            std::lock_guard<std::mutex> guard(lock);
            Write* write = find(path, offset);
            ASSERT_NE(write, nullptr) << path << " at " << offset;
            request = write->request;
            reply = std::move(write->reply);
        }
        ASSERT_FALSE(reply.replied()) << path << " at " << offset << " answered twice";
        if (written)
            return FileSystemServiceImpl::WriteFile(request, std::move(reply));
        pb::WriteFileResponse refused;
        refused.set_result(pb::RESULT_FILE_IO_ERROR);
        reply.send(refused);
    }

    std::mutex lock;
    std::vector<Write> writes;
};

class TransferWritesTest : public ::testing::Test
{
protected:
    TransferWritesTest()
    {
        Calypter::Testing::InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        options.bindAddress = ZarvTest::uniqueLoopbackAddress();
        options.port = ClientApplicationBase::devicePort;
        // Up through the test after answering the start of the update.
        options.silenceAfterMs = 600000;
        options.eventSink = [this](const std::string& event) { updates += event == "system-update" ? 1 : 0; };
        options.extraServices = [this](Calypter::Server& server)
        {
            service = new HeldWriteService(server);
            return std::vector<rpcz::service*>{service};
        };
        simulator = std::make_unique<Calypter::Testing::InstrumentSimulator>(options);
        address = options.bindAddress;
        run = std::make_unique<ZarvTest::TestApplicationRun>();
    }

    ~TransferWritesTest() override
    {
        // A cancelled pass ends once every write it sent has been answered.
        if (service != nullptr)
        {
            panel().getThread()->cancelPasses();
            pollUntil(
                [this]
                {
                    service->writeAll();
                    return panel().getThread()->getCompletedPasses() > passes;
                });
        }
        // The instrument goes first: the application's shutdown deletes the
        // process's shut-down singletons, which its engine context uses.
        simulator.reset();
        run.reset();
    }

    void SetUp() override { ASSERT_TRUE(simulator->start(ClientApplicationBase::devicePort)); }

    InstallUpdateComponent& panel() { return run->mainComponent().getInstallPanel(); }

    /** Connects, validates an image of install.info and a firmware of
        firmwareChunks chunks (the last one short), presses Start and writes install.info and the
        firmware's first chunk. */
    void startTransfer(std::size_t firmwareChunks)
    {
        firmware = Maker::patternBytes(firmwareChunks * chunkSize - 1000);
        const auto entries = Maker::validEntries("1.3.0", "TIME_EST 3", {{"firmware.bin", firmware}});
        infoBytes = entries[1].bytes.size();
        totalBytes = static_cast<double>(infoBytes + firmware.size());
        ASSERT_TRUE(run->connect(address, heldDeviceName));
        passes = panel().getThread()->getCompletedPasses();
        ASSERT_TRUE(run->mainComponent().installImage(Maker::image(entries)));
        ASSERT_EQ(ZarvTest::waitForPassOutcome(panel(), passes), UpdaterInstallComponentBase::readyState);
        passes = panel().getThread()->getCompletedPasses();
        panel().buttonClicked(&panel().getStartButton());

        ASSERT_TRUE(service->waitFor(heldInfoPath, 0));
        service->write(heldInfoPath, 0);
        ASSERT_TRUE(service->waitFor(heldFirmwarePath, 0));
        service->write(heldFirmwarePath, 0);
    }

    bool waitForChunk(std::size_t c) { return service->waitFor(heldFirmwarePath, c * chunkSize); }
    /** Waits for the firmware's chunks first to last: writes sent together
        may reach the service in any order. */
    bool waitForChunks(std::size_t first, std::size_t last)
    {
        for (std::size_t c = first; c <= last; ++c)
            if (!waitForChunk(c))
                return false;
        return true;
    }
    void writeChunk(std::size_t c) { service->write(heldFirmwarePath, c * chunkSize); }

    /** The bar's value in bytes, and the bytes of install.info and the
        firmware's first chunks. */
    double shownBytes() { return panel().getProgressBar().getProgress() * totalBytes; }
    double bytesThrough(std::size_t chunks) const { return static_cast<double>(infoBytes + chunks * chunkSize); }

    /** Polled without the message loop: the worker writes on regardless. */
    static bool pollUntil(const std::function<bool()>& predicate)
    {
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (!predicate() && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep(1);
        return predicate();
    }

    InstrumentTest::TempFolder storage;
    std::atomic<int> updates{0};
    std::unique_ptr<Calypter::Testing::InstrumentSimulator> simulator;
    HeldWriteService* service = nullptr;
    std::string address;
    std::unique_ptr<ZarvTest::TestApplicationRun> run;
    int passes = 0;
    std::string firmware;
    std::size_t infoBytes = 0;
    double totalBytes = 0;
    // The bar's single-precision rounding, in bytes.
    const double slack = 64.0;
};

} // namespace

TEST_F(TransferWritesTest, WritesGoOutAWindowAtATimeAndLandInPlace)
{
    const std::size_t chunks = 40;
    ASSERT_NO_FATAL_FAILURE(startTransfer(chunks));

    // The first chunk replaces the file: the others wait for its answer, then
    // a window of them goes out at once.
    for (std::size_t c = 1; c <= writeWindow; ++c)
    {
        ASSERT_TRUE(waitForChunk(c)) << "chunk " << c << " while the ones before it are under way";
        EXPECT_GE(service->firstUnansweredAtArrival(heldFirmwarePath, c * chunkSize), chunkSize) << "chunk " << c;
    }
    // Answered out of order, and every later write as it comes.
    for (std::size_t c = writeWindow; c >= 1; --c)
        writeChunk(c);
    ASSERT_TRUE(pollUntil(
        [this]
        {
            service->writeAll();
            return panel().getThread()->getCompletedPasses() > passes;
        }));

    // No chunk went out beyond the window from the first unanswered one.
    for (std::size_t c = writeWindow + 1; c < chunks; ++c)
        EXPECT_GT(service->firstUnansweredAtArrival(heldFirmwarePath, c * chunkSize) + writeWindow * chunkSize,
                  c * chunkSize)
            << "chunk " << c;
    EXPECT_EQ(panel().getProgressBar().getProgress(), 1.0);
    EXPECT_EQ(updates.load(), 1);
    juce::MemoryBlock landed;
    ASSERT_TRUE(juce::File(storage.path + heldFirmwarePath).loadFileAsData(landed));
    EXPECT_TRUE(landed == juce::MemoryBlock(firmware.data(), firmware.size())) << "a chunk out of place";
}

TEST_F(TransferWritesTest, ARefusedWriteEndsTheTransferAndNoLaterChunkCounts)
{
    ASSERT_NO_FATAL_FAILURE(startTransfer(40));
    ASSERT_TRUE(waitForChunks(1, writeWindow));

    // Chunks 1 and 2 written, two more sent; then chunk 3 refused and the
    // seven after it written.
    writeChunk(1);
    writeChunk(2);
    ASSERT_TRUE(waitForChunks(writeWindow + 1, writeWindow + 2));
    const auto sent = service->arrived();
    service->refuse(heldFirmwarePath, 3 * chunkSize);
    for (std::size_t c = 4; c <= writeWindow + 2; ++c)
        writeChunk(c);
    ASSERT_TRUE(pollUntil([&] { return panel().getThread()->getCompletedPasses() > passes; }));

    EXPECT_EQ(service->arrived(), sent) << "a write after the refused one";
    EXPECT_LE(shownBytes(), bytesThrough(3) + slack) << "the bar counts a chunk after the refused one";
    EXPECT_GE(shownBytes(), bytesThrough(3) - slack);
    ASSERT_TRUE(ZarvTest::waitUntil([this] { return panel().getState() == panel().getPendingState(); }, 10000));
    EXPECT_EQ(panel().getState(), UpdaterInstallComponentBase::errorState);
    EXPECT_EQ(panel().getMessageLabel().getText(), "File transfer failed");
    EXPECT_EQ(updates.load(), 0) << "the update must not start";
}
