#pragma once

#include "PausePoint.h"
#include "UpdaterInstallComponentBase.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Calypter::Common
{

/** The system updater's install panel: validates an update image against the
    connected instrument, writes it into the instrument's updater folder,
    starts the instrument's system update, follows the installation over the
    image's time estimate and tells whether the instrument came back with the
    installed version.

    Message thread, except the worker's passes ("UpdaterThread"). */
class InstallUpdateComponent : public UpdaterInstallComponentBase, private juce::Timer
{
public:
    /** A place in the transfer where the worker stops: before the write at
        offset into the file of the name, once every write sent before it has
        been answered and counted. */
    class WritePause : public PausePoint
    {
    public:
        WritePause(juce::String fileName, juce::int64 offset) : fileName(std::move(fileName)), offset(offset) {}

        const juce::String fileName;
        const juce::int64 offset;
    };

    /** The worker of validation and transfer. */
    class SystemUpdateThread : public UpdaterThread
    {
    public:
        SystemUpdateThread(ApplicationContext& context, InstallUpdateComponent& panel);
        ~SystemUpdateThread() override;

        void validate(juce::String& failureText, juce::ZipFile& zip) override;
        void transfer(juce::String& failureText, juce::ZipFile& zip) override;

        /** Writes size bytes of the stream to path in 131072-byte chunks; true
            when all went, or when cancelled; nothing is sent for a size of 0
            or less. The first chunk goes alone; then the chunks within
            maxWritesInFlight of the first unanswered one are under way at
            once while the next is read. Returns once every write sent has
            ended; after a failed one nothing more is sent. The progress
            counts the chunks the instrument wrote from the first one on, up
            to the first not written yet. */
        bool writeFileToDevice(juce::InputStream& stream, juce::int64 size, const juce::String& path);

        /** The writes of one file that may await the instrument's answers at
            once; below the instrument's limit of requests in flight per peer. */
        static constexpr std::size_t maxWritesInFlight = 8;

        /** Any thread: the next transfers stop at the pause, once, when they
            come to its write. */
        void addWritePause(std::shared_ptr<WritePause> pause);

        /** The bytes a transfer writes: every entry but the version info. */
        static std::uint64_t getTransferBytes(juce::ZipFile& zip);

        /** The listed files' total size, set by validation. */
        std::atomic<std::uint64_t> listedTotalBytes { 0 };
        /** Whether the last transfer got as far as asking the instrument to
            start its update. */
        std::atomic<bool> requestedSystemUpdate { false };

    private:
        /** The writes of one file under way, shared with their completions. */
        struct WritesUnderWay
        {
            enum State : unsigned char
            {
                waiting,
                written,
                refused
            };
            explicit WritesUnderWay(std::size_t chunks) : state(chunks, waiting) {}

            std::mutex lock;
            std::condition_variable answered;
            std::vector<State> state;    // per chunk, under lock
            std::size_t answeredRun = 0; // chunks written from the first on, under lock
            int inFlight = 0;            // under lock
            bool failed = false;         // under lock
            int refusal = 0;             // the instrument's result for the first refused chunk, under lock
        };

        /** Writes every entry but the version info into the updater folder
            until cancelled; the failure text, or empty. */
        juce::String writeEntries(juce::ZipFile& zip);
        /** Adds n bytes the instrument confirmed and shows their share of
            totalBytes. */
        void reportConfirmed(std::uint64_t n);
        /** The pause at the write, taken from those added; null for none. */
        std::shared_ptr<WritePause> takeWritePause(const juce::String& fileName, juce::int64 offset);

        std::mutex pausesLock;
        std::vector<std::shared_ptr<WritePause>> writePauses; // under pausesLock

        InstallUpdateComponent& installPanel;
        /** The instrument's result for the last file's first refused write;
            0 when it refused none. Worker thread. */
        int lastWriteRefusal = 0;
    };

    /** The work that a lost connection ends. */
    enum class InterruptedStep
    {
        none,
        validating,
        transferring,
        startingInstallation
    };

    static constexpr const char* updaterFolder = "/Updater/CurrentUpdater";
    static constexpr int progressTickMs = 250;
    static constexpr int defaultInstallTimerExtraSeconds = 22;

    /** Neither is owned. The install timer waits the image's estimate and
        installTimerExtraSeconds more for the instrument to come back. */
    InstallUpdateComponent(ApplicationContext& context, UpdaterHeaderComponent& header,
                           int installTimerExtraSeconds = defaultInstallTimerExtraSeconds);
    ~InstallUpdateComponent() override;

    /** Notes the instrument's name and version (also in the header), then
        validates the image. */
    void start(std::shared_ptr<const juce::MemoryBlock> image) override;
    /** Nothing in the ready and done states; otherwise cancels the worker's
        pass and returns to the ready state. A cancelled transfer empties the
        instrument's updater folder while the connection lasts, unless it has
        asked the instrument to install already. */
    void cancel() override;
    void showState() override;
    /** The Cancel button in the transferring state also notes a cancelled
        transfer; then the base's handling. */
    void buttonClicked(juce::Button* button) override;

    /** Whether the user cancelled the transfer of the image in hand; cleared
        by the call and by start. Message thread. */
    bool takeCancelledTransfer();
    /** Whether the transfer has written every file and waits for the
        instrument to check them and start its update. Message thread. */
    bool isStartingInstallation() const { return startingInstallation; }
    void resized() override;

    /** What a connection lost now would interrupt: the validation, the
        transfer (also when it has just failed, possibly through the loss) or
        the request that starts the installation. None in the ready, installing
        and done states, after a failed validation and while a cancel is
        pending. Message thread. */
    InterruptedStep getInterruptedStep() const;
    /** The translated text that tells the user which step the loss of the
        connection to the device ended; empty for none. */
    static juce::String getLostConnectionText(InterruptedStep step, const juce::String& deviceName);

    /** The translated line that tells what the instrument answered to a
        write it refused, from its result. */
    static juce::String getWriteRefusalText(int result);
    /** What the error state shows below a failed transfer's text: the
        instrument's answer, or empty. Any thread. */
    juce::String getTransferFailureDetail() const;

    /** "Zarv morphline 61" gives "morphline": the maker's word and a
        trailing number with its blank dropped; the whole name when nothing
        is left. */
    static juce::String getProductWord(const juce::String& deviceName);

    int getInstallTimeEstimateSeconds() const { return installTimeEstimateSeconds.load(); }
    /** The running install timer's interval, 0 when it is stopped. */
    int getInstallTimerIntervalMs() const { return isTimerRunning() ? getTimerInterval() : 0; }
    MessageLabel& getMessageLine2() { return messageLine2; }
    SystemUpdateThread& getSystemUpdateThread() { return *static_cast<SystemUpdateThread*>(thread.get()); }

private:
    void timerCallback() override;
    /** Worker thread: every file is written; the panel shows the wait for the
        instrument's answer as a busy state of its own. */
    void postStartingInstallation();
    void showStartingInstallation();
    void setTransferFailureDetail(const juce::String& text);

    const int installTimerExtraSeconds;
    juce::String currentVersionText;
    MessageLabel messageLine2;
    std::atomic<int> installTimeEstimateSeconds { 0 };
    /** The working state (validating or transferring) that the panel entered
        last, kept through an error state; -1 after any other state. */
    int lastWorkingState = -1;
    bool startingInstallation = false;
    bool transferCancelled = false;
    mutable std::mutex detailLock;
    juce::String transferFailureDetail; // under detailLock
    // Copied by the worker to post to the panel (made here, on the message
    // thread).
    const juce::Component::SafePointer<InstallUpdateComponent> self { this };
};

} // namespace Calypter::Common
