#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Calypter::Common
{

/** A saved update image, read whole into one block of memory that is sized
    from the file's length up front and filled by reads straight into it, a
    few pieces at once on as many threads, no more than the cores the process
    may use, where the system allows.

    The length is taken when the file is opened. A file that is shorter or
    longer by the time it is read fails: the block then holds only the bytes
    that were read, never more than that length. Images of 2 GiB or more are
    refused before anything is allocated.

    startReading reads on a thread of its own instead, so that the image can
    be checked while it arrives: the end of the file first (where a zip keeps
    its directory), then from the start in order, by a thread fewer than the
    usable cores (at least one, at most as many as for readInto), up to a
    stretch per usable core ahead of the furthest byte waited for (or only
    asked about, checkBytes); a thread that waits for bytes of the start reads
    the next pieces itself meanwhile. Any thread
    may wait for bytes; the block must be neither resized nor freed before
    finishReading or the destructor, which stop the reading threads. */
class UpdateImageFile
{
public:
    /** Longest image accepted (2 GiB less one byte). */
    static constexpr juce::int64 maxImageBytes = 0x7fffffff;
    /** Bytes asked of the system per read. */
    static constexpr int readBytes = 8 << 20;

    /** Opens the file and takes its length. */
    explicit UpdateImageFile(const juce::File& file);
    ~UpdateImageFile();

    /** False for a missing file, a folder, a file that cannot be opened or
        one of 2 GiB or more. */
    bool openedOk() const { return length >= 0; }
    /** The length taken at opening; -1 when not opened. */
    juce::int64 getLength() const { return length; }

    /** Replaces the block's content with the file's bytes; true when exactly
        the length taken at opening was read and the file ends there. */
    bool readInto(juce::MemoryBlock& image);

    /** Opens and reads: true when image holds the whole file. */
    static bool load(const juce::File& file, juce::MemoryBlock& image);

    /** Sizes the block and starts filling it; false (nothing started) when
        the file was not opened or the block could not be had. */
    bool startReading(juce::MemoryBlock& image);
    /** Waits until the bytes [from, to) are in the block, reading pieces
        of the start not yet taken meanwhile; false when they never will be
        (the read failed or stopped, or the range is not the file's). */
    bool waitForBytes(juce::int64 from, juce::int64 to);
    /** Where the bytes [from, to) stand, without waiting. */
    enum class Arrival
    {
        here,    // in the block
        pending, // still to come
        never,   // as when waitForBytes returns false
    };
    /** As waitForBytes, without the wait: the read moves on as far as there
        (as for a wait), and the bytes are here, pending or never coming. */
    Arrival checkBytes(juce::int64 from, juce::int64 to);
    /** A stream over the block that waits for the bytes it reads; bytes
        that never arrive read as the end of the data. It must not outlive
        this object. */
    std::unique_ptr<juce::InputStream> createArrivingStream();
    /** Lets the read finish and waits for it: as readInto, true when exactly
        the length was read and the file ends there; else the block holds
        only the bytes read without a gap from the start. */
    bool finishReading();

    /** Bytes per read when reading ahead. */
    static constexpr int aheadReadBytes = 4 << 20;

private:
    /** Reads up to count bytes at offset through the handle; the bytes read. */
    static juce::int64 readAt(int handle, char* bytes, juce::int64 offset, juce::int64 count);
    /** Fills the first length bytes in a few pieces on as many threads; the
        bytes read without a gap from the start. */
    juce::int64 readPieces(char* bytes);
    /** A reading thread of startReading; the first reads the tail first. */
    void readAhead(bool first);
    /** Reads the piece of the head at at, taken under aheadLock, and notes
        what came. */
    void readPiece(juce::int64 at);
    /** Ends the read once the last reading is done. */
    void finishRead();
    /** Whether [from, to) is in the block; under aheadLock. */
    bool isPresent(juce::int64 from, juce::int64 to) const;

    std::unique_ptr<juce::FileInputStream> stream;
    juce::int64 length = -1;
    /** A second handle for positioned reads from several threads; -1 where
        the system has none, and the stream reads alone. */
    int descriptor = -1;

    // The read of startReading.
    class ArrivingStream;
    juce::MemoryBlock* target = nullptr;
    std::vector<std::thread> readers;
    std::mutex aheadLock;
    std::condition_variable aheadChanged;
    juce::int64 tailStart = 0;         // the end of the file, from here, is read first
    juce::int64 aheadLimit = 0;        // bytes read at most past the furthest byte waited for
    juce::int64 headBytes = 0;         // read without a gap from the start
    juce::int64 tailBytes = 0;         // read from tailStart on
    juce::int64 nextRead = 0;          // where the next read before the tail starts
    std::vector<juce::int64> received; // per read before the tail; -1 until done
    size_t headReads = 0;              // reads counted in headBytes
    bool headCut = false;              // ... the last of them short
    unsigned running = 0;              // reading threads, and waiting threads reading a piece
    juce::int64 furthestWanted = 0;
    bool tailDone = false;  // the tail read in full
    bool failed = false;    // a read came up short
    bool finished = false;  // the threads are done
    bool complete = false;  // ... with the whole file, which ends there
    bool unbounded = false; // no more waiting for waiters
    bool stopping = false;

    JUCE_DECLARE_NON_COPYABLE(UpdateImageFile)
};

} // namespace Calypter::Common
