#pragma once

#include "UpdaterInstallComponentBase.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>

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
            or less. */
        bool writeFileToDevice(juce::InputStream& stream, juce::int64 size, const juce::String& path);

        /** The listed files' total size, set by validation. */
        std::atomic<std::uint64_t> listedTotalBytes { 0 };

    private:
        InstallUpdateComponent& installPanel;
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
        pass and returns to the ready state. */
    void cancel() override;
    void showState() override;
    void resized() override;

    /** "Zarv morphline 61" gives "morphline ": the maker's word and a
        trailing number dropped. */
    static juce::String getProductWord(const juce::String& deviceName);

    int getInstallTimeEstimateSeconds() const { return installTimeEstimateSeconds.load(); }
    /** The running install timer's interval, 0 when it is stopped. */
    int getInstallTimerIntervalMs() const { return isTimerRunning() ? getTimerInterval() : 0; }
    juce::Label& getMessageLine2() { return messageLine2; }
    SystemUpdateThread& getSystemUpdateThread() { return *static_cast<SystemUpdateThread*>(thread.get()); }

private:
    void timerCallback() override;

    const int installTimerExtraSeconds;
    juce::String currentVersionText;
    juce::Label messageLine2;
    std::atomic<int> installTimeEstimateSeconds { 0 };
};

} // namespace Calypter::Common
