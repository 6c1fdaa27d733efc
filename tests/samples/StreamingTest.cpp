// Streaming buffers over real files: starting and releasing streams, fills,
// end pads, loops held in the ring, and the streaming thread woken by the
// audio blocks.
#include "Engine/EngineResources.h"
#include "PlainFileSource.h"

#include "../support/AllocationCounter.h"
#include "../support/TempFolder.h"

#include "Context/Context.h"
#include "Engine/DiskThroughputMeter.h"
#include "Engine/EngineContext.h"
#include "Engine/OfflineAudioDriver.h"
#include "Engine/StreamingManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace Calypter;
using namespace SampleTest;

namespace
{

/** Counts the bytes each fill read from disk. */
struct ReadLog : StreamingManager::Listener
{
    // Fills that took nothing from disk are left out, so the size of reads is the number of fills
    // that did read. The tests with a ReadLog call serviceOnce themselves, so one thread uses the
    // vector.
    void bytesRead(int32_t bytes) override
    {
        if (bytes > 0)
            reads.push_back(bytes);
    }
    std::vector<int32_t> reads;
};

/** A file of numbered frames in a fresh folder. */
struct NumberedFile
{
    explicit NumberedFile(int32_t frames) : folder("streaming"), path(folder.file("frames.pcm"))
    {
        writeNumberedFrames(path, frames);
    }
    TestSupport::TempFolder folder;
    std::string path;
};

uint16_t frameAt(const StreamingBuffer& buffer, int32_t byteIndex)
{
    uint16_t value = 0;
    std::memcpy(&value, buffer.getStorage() + byteIndex, 2);
    return value;
}

/** Reads n frames at the buffer's read position and consumes them. */
std::vector<uint16_t> takeFrames(StreamingManager& manager, StreamingBuffer& buffer, int32_t n)
{
    std::vector<uint16_t> frames;
    for (int32_t i = 0; i < n; ++i)
    {
        // The read index is asked for again on each turn because consume moves it and wraps it at
        // the end of the ring. n must not exceed the filled frames: past them consume takes
        // nothing and the index stands still.
        frames.push_back(frameAt(buffer, buffer.getReadIndex()));
        manager.consume(buffer, 2);
    }
    return frames;
}

} // namespace

// A manager asked for 7 buffers here has 8, with indices 0 to 7; one asked for 0 has none, and
// starting a stream gives null.
TEST(StreamingBuffers, StreamsTakeTheLowestFreeBufferAndNoneWhenAllAreTaken)
{
    EngineContext context;
    NumberedFile file(1000);
    PlainFileSource source(file.path);
    {
        StreamingManager none(context, 0);
        EXPECT_EQ(none.numberBuffers(), 0);
        EXPECT_EQ(none.startStream(source, 0, 999, false, 0, false), nullptr);
    }

    StreamingManager manager(context, 7);
    ASSERT_EQ(manager.numberBuffers(), 8);
    std::vector<StreamingBuffer*> streams;
    for (int i = 0; i < 8; ++i)
        streams.push_back(manager.startStream(source, 0, 999, false, 0, false));
    for (int i = 0; i < 8; ++i)
    {
        ASSERT_NE(streams[static_cast<size_t>(i)], nullptr);
        EXPECT_EQ(streams[static_cast<size_t>(i)]->getIndex(), i);
    }
    EXPECT_EQ(manager.getActiveStreams(), 8);
    EXPECT_EQ(manager.startStream(source, 0, 999, false, 0, false), nullptr) << "all taken";

    // releaseStream returns the state it found, so a second release shows stateFree and leaves the
    // count of active streams alone.
    EXPECT_EQ(manager.releaseStream(*streams[3]), StreamingBuffer::stateStreaming);
    EXPECT_EQ(manager.releaseStream(*streams[3]), StreamingBuffer::stateFree) << "released once only";
    EXPECT_EQ(manager.getActiveStreams(), 7);
    StreamingBuffer* again = manager.startStream(source, 10, 20, false, 0, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getIndex(), 3);

    PlainFileSource missing(file.folder.file("missing.pcm"));
    // A buffer is freed first, so that the missing file is the sole reason for the null result.
    manager.releaseStream(*streams[5]);
    EXPECT_EQ(manager.startStream(missing, 0, 10, false, 0, false), nullptr) << "no file";

    manager.setStreamsInUse(5);
    manager.setStreamsReserved(2);
    manager.setStreamsReleasing(1);
    // Counted from the 7 asked for, not from the 8 that exist: 7 - (5 + 2 - 1) = 1.
    EXPECT_EQ(manager.getNumAvailableBuffers(), 7 - (5 + 2 - 1));
}

// Frame numbers serve as contents, so a skipped, repeated or misplaced frame shows as a wrong
// value. serviceOnce does the streaming thread's work in the calling thread, one pass at a time.
TEST(StreamingBuffers, FillsReadTheFramesInOrderAndConsumeTakesOnlyWhatIsFilled)
{
    EngineContext context;
    NumberedFile file(20000);
    PlainFileSource source(file.path);
    StreamingManager manager(context, 4);
    manager.numberBuffers();
    ReadLog log;
    manager.addListener(&log);
    manager.addListener(&log);

    StreamingBuffer* stream = manager.startStream(source, 100, 19999, false, 0, false);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(manager.isWakeRequested());
    EXPECT_TRUE(manager.serviceOnce()) << "frames are left";
    ASSERT_EQ(log.reads, (std::vector<int32_t>{8192 * 2})) << "8192 frames at most, one listener call";
    EXPECT_EQ(stream->getFilledBytes(), 8192 * 2);
    EXPECT_EQ(takeFrames(manager, *stream, 3), (std::vector<uint16_t>{100, 101, 102}));

    // The request for 1 MiB is cut to what is filled; the read index stops at byte 16384, where
    // the fill ended.
    manager.consume(*stream, 1 << 20);
    EXPECT_EQ(stream->getFilledBytes(), 0) << "only the filled bytes";
    EXPECT_EQ(stream->getReadIndex(), 8192 * 2);

    // The rest of the file, with the ring wrapping.
    std::vector<uint16_t> frames;
    // serviceOnce can return false for the pass that read the last frames, but their data still
    // has to be taken, hence the second condition.
    while (manager.serviceOnce() || stream->getFilledBytes() > 0)
    {
        const int32_t n = stream->getFilledBytes() / 2;
        const std::vector<uint16_t> taken = takeFrames(manager, *stream, n);
        frames.insert(frames.end(), taken.begin(), taken.end());
    }
    ASSERT_EQ(frames.size(), 19999u - (100 + 8192) + 1);
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], static_cast<uint16_t>(100 + 8192 + i));
    // log is destroyed before manager, which was declared earlier, so it is taken off the list
    // first.
    manager.removeListener(&log);
}

TEST(StreamingBuffers, AReleaseDuringAFillFreesTheBufferWhenTheFillEnds)
{
    EngineContext context;
    NumberedFile file(1000);
    PlainFileSource source(file.path);
    StreamingManager manager(context, 2);
    manager.numberBuffers();
    StreamingBuffer* stream = manager.startStream(source, 0, 999, false, 0, false);
    ASSERT_NE(stream, nullptr);

    // Holding the file lock keeps the fill waiting inside its read.
    std::unique_lock<std::mutex> hold(source.getFileLock());
    std::thread streaming([&] { manager.serviceOnce(); });
    // A release before the fill has begun would free the buffer at once and miss the case, so the
    // fill is awaited.
    while (stream->getState() != StreamingBuffer::stateFilling)
        std::this_thread::yield();
    // During a fill the release only leaves a request: the buffer stays active and is freed when
    // the fill ends, so it is not handed to another stream while it is being written.
    EXPECT_EQ(manager.releaseStream(*stream), StreamingBuffer::stateFilling);
    EXPECT_EQ(manager.releaseStream(*stream), StreamingBuffer::stateReleaseRequested) << "nothing changes";
    EXPECT_EQ(manager.getActiveStreams(), 1);
    // Must come before the join, since the fill cannot end while the lock is held.
    hold.unlock();
    streaming.join();
    EXPECT_EQ(stream->getState(), StreamingBuffer::stateFree);
    EXPECT_EQ(manager.getActiveStreams(), 0);
}

// After the last frame come 32 bytes of pad, whose value depends on the source's kind. The pad is
// not part of the filled bytes, which are 200 frames * 2 = 400.
TEST(StreamingBuffers, TheLastFrameGetsTheEndPadAndAFailedFillEndsTheStream)
{
    EngineContext context;
    NumberedFile file(300);
    struct Case
    {
        int32_t kind;
        uint16_t pad;
    };
    for (const Case& c : {Case{2, 0}, Case{1, 0x69AD}})
    {
        SCOPED_TRACE(c.kind);
        PlainFileSource source(file.path, c.kind);
        StreamingManager manager(context, 2);
        manager.numberBuffers();
        ReadLog log;
        manager.addListener(&log);
        StreamingBuffer* stream = manager.startStream(source, 10, 209, false, 0, false);
        ASSERT_NE(stream, nullptr);
        // 0x11 bytes mark the space behind the 400 data bytes, so both the pad and the point where
        // it stops can be seen.
        std::memset(const_cast<uint8_t*>(stream->getStorage()) + 400, 0x11, 64);
        manager.serviceOnce();
        EXPECT_EQ(stream->getFilledBytes(), 400);
        EXPECT_EQ(frameAt(*stream, 398), 209);
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_EQ(frameAt(*stream, 400 + 2 * i), c.pad);
        EXPECT_EQ(frameAt(*stream, 432), 0x1111) << "32 bytes of pad";
        EXPECT_FALSE(stream->needsData());
        EXPECT_FALSE(manager.serviceOnce());
        EXPECT_EQ(log.reads.size(), 1u) << "not filled again";
    }

    // A file that ends before the stream's last frame: the stream ends.
    PlainFileSource truncated(file.path, 1);
    StreamingManager manager(context, 2);
    manager.numberBuffers();
    StreamingBuffer* stream = manager.startStream(truncated, 250, 400, false, 0, false);
    ASSERT_NE(stream, nullptr);
    // The file ends at frame 299, short of 400. After the failed fill no frames are left and the
    // pad stands at the write index, while the stream stays in stateStreaming until its owner
    // releases it.
    EXPECT_TRUE(manager.serviceOnce());
    EXPECT_EQ(stream->getState(), StreamingBuffer::stateStreaming);
    EXPECT_EQ(stream->getFramesLeft(), 0);
    EXPECT_FALSE(stream->needsData());
    EXPECT_EQ(frameAt(*stream, stream->getWriteIndex()), 0x69AD);
    EXPECT_FALSE(manager.serviceOnce()) << "nothing more to read";
    EXPECT_EQ(manager.releaseStream(*stream), StreamingBuffer::stateStreaming);
}

TEST(StreamingBuffers, ALoopThatFitsIsReadFromDiskOnlyUntilTheRingHoldsIt)
{
    EngineContext context;
    NumberedFile file(300);
    PlainFileSource source(file.path);
    struct Case
    {
        int32_t start;
        int32_t loopStart;
        size_t diskReads;
    };
    // Loop start not before the start frame: one pass; before it: two.
    for (const Case& c : {Case{100, 150, 1}, Case{0, 150, 1}, Case{180, 150, 2}})
    {
        // From 100 or 0 the first pass to 199 already brings in the loop 150..199. From 180 it
        // brings only 180..199, and a second read fetches the loop.
        SCOPED_TRACE(c.start);
        StreamingManager manager(context, 2);
        manager.numberBuffers();
        ReadLog log;
        manager.addListener(&log);
        StreamingBuffer* stream = manager.startStream(source, c.start, 199, true, c.loopStart, false);
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(stream->doesLoopFit());

        std::vector<uint16_t> frames;
        // The ring is drained after each pass, so later frames can come only from a refill; the
        // disk log must not grow while they keep arriving.
        for (int pass = 0; pass < 40; ++pass)
        {
            manager.serviceOnce();
            const std::vector<uint16_t> taken = takeFrames(manager, *stream, stream->getFilledBytes() / 2);
            frames.insert(frames.end(), taken.begin(), taken.end());
        }
        EXPECT_EQ(log.reads.size(), c.diskReads);
        EXPECT_TRUE(stream->isLoopInMemory());
        // The frames run start..199, then loopStart..199 over and over.
        ASSERT_GT(frames.size(), 1000u);
        int32_t expected = c.start;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            ASSERT_EQ(frames[i], expected) << i;
            // Frame 199 belongs to the loop and is followed by loopStart, not by the start frame.
            expected = expected == 199 ? c.loopStart : expected + 1;
        }
    }
}

// The streaming thread is a real one here, woken by runBlocks, while this thread plays the audio
// side: it starts the stream, reads and releases.
TEST(StreamingBuffers, TheAudioSideAllocatesNothingAndTheBlocksWakeTheStreamingThread)
{
    NumberedFile file(60000);
    PlainFileSource source(file.path);
    EngineContext context;
    StreamingManager& manager = *context.get<EngineResources>().streamingManager;
    OfflineAudioDriver driver(context);
    ASSERT_TRUE(driver.start());
    driver.runBlocks(1);
    ASSERT_TRUE(manager.isStreaming()) << "the audio threads started it";

    std::vector<uint16_t> frames;
    // Reserved before the counter exists; otherwise push_back would allocate and be counted.
    frames.reserve(60000);
    size_t allocations = 0;
    StreamingBuffer* stream = nullptr;
    {
        TestSupport::AllocationCounter counter;
        stream = manager.startStream(source, 0, 59999, false, 0, false);
        ASSERT_NE(stream, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (frames.size() < 60000 && std::chrono::steady_clock::now() < deadline)
        {
            driver.runBlocks(1);
            const int32_t n = stream->getFilledBytes() / 2;
            for (int32_t i = 0; i < n; ++i)
            {
                frames.push_back(frameAt(*stream, stream->getReadIndex()));
                manager.consume(*stream, 2);
            }
        }
        EXPECT_EQ(manager.releaseStream(*stream) == StreamingBuffer::stateStreaming
                      || stream->getState() == StreamingBuffer::stateReleaseRequested,
                  true);
        allocations = counter.getCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(source.opens.load(), 1) << "the file was opened before the audio side ran";
    ASSERT_EQ(frames.size(), 60000u);
    // 60000 frame numbers fit in 16 bits, so each frame has its own value.
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], static_cast<uint16_t>(i));

    driver.stop();
    EXPECT_FALSE(manager.isStreaming()) << "stopped with the audio threads";
}

// The meter adds itself to the manager's listeners and shows four times the pending bytes: 2000 in
// 250 ms are 8000 per second.
TEST(StreamingBuffers, TheDiskThroughputMeterShowsTheBytesReadPerSecond)
{
    EngineContext context;
    NumberedFile file(1000);
    PlainFileSource source(file.path);
    StreamingManager manager(context, 2);
    manager.numberBuffers();
    int listeners = 0;
    {
        DiskThroughputMeter meter(&manager);
        StreamingBuffer* stream = manager.startStream(source, 0, 999, false, 0, false);
        ASSERT_NE(stream, nullptr);
        manager.serviceOnce();
        EXPECT_EQ(meter.getPending(), 2000) << "one fill read the whole file";
        EXPECT_EQ(meter.readValue(), 8000) << "per 250 ms, as bytes per second";

        struct Case
        {
            int32_t pending;
            int32_t reported;
            int32_t shown;
        };
        // 1000000 * 4 is in range; 10 - 50 is below 0 and shows 0; 2147483000 + 1000 is already
        // past the int32_t maximum and shows that maximum, not a negative number.
        for (const Case& c : {Case{0, 1000000, 4000000}, Case{10, -50, 0}, Case{2147483000, 1000, 2147483647}})
        {
            meter.setPending(c.pending);
            meter.bytesRead(c.reported);
            EXPECT_EQ(meter.readValue(), c.shown) << c.pending << " + " << c.reported;
        }
        manager.releaseStream(*stream);
        // Just the meter is counted, and leaving its scope must take it off the list again, as the
        // manager outlives it.
        manager.forEachListener([&](StreamingManager::Listener&, int32_t) { ++listeners; }, 0);
        EXPECT_EQ(listeners, 1);
    }
    listeners = 0;
    manager.forEachListener([&](StreamingManager::Listener&, int32_t) { ++listeners; }, 0);
    EXPECT_EQ(listeners, 0) << "a destroyed meter no longer listens";
}
