/*
 * Runs one download at a time on a worker thread behind a modal popup and keeps the bytes in
 * memory. startDownload ends the previous worker, opens the popup and gives the new worker a share
 * of a new data block plus the popup's label and bar. The worker checks the address, sizes the
 * block, fills it and posts an error text, empty on success, to the message thread. There
 * handleResultOf drops a result with an outdated generation number, and handleResult ends the
 * thread, dismisses the popup and calls downloadFinished or shows an alert. Cancel just sets the
 * worker's exit flag, so it ends through the same posted result.
 */
#include "DownloaderWithProgress.h"

#include "ApplicationBase.h"

#include "CancellableWebRequest.h"
#include "CommonLookAndFeel.h"
#include "Platform/MemoryAdvice.h"
#include "WebAddresses.h"

#include <new>

namespace Calypter::Common
{
namespace
{

juce::String failureText(const juce::String& address)
{
    return TRANS("Failed to download from") + ": " + address;
}

} // namespace

//==============================================================================
/** The worker of one download. It fills its own data block and reports the
    result to the message thread through a weak reference to the owner. */
class DownloaderWithProgress::DownloaderThread : public juce::Thread
{
public:
    DownloaderThread(DownloaderWithProgress& owner, int downloadGeneration, const juce::String& downloadAddress,
                     std::shared_ptr<juce::MemoryBlock> target, AsyncLabel& status, ProgressBarComponent& bar)
        : juce::Thread("Downloader"),
          weakOwner(&owner),
          generation(downloadGeneration),
          address(downloadAddress),
          data(std::move(target)),
          statusLabel(status),
          progressBar(bar)
    {
    }

    // A negative timeout waits for run to return however long that takes: it writes through
    // references to the popup's widgets, so the popup may go only after this.
    ~DownloaderThread() override { stopThread(-1); }

    void run() override
    {
        progressBar.setProgress(0.0);
        const auto errorText = fetch();
        // The weak reference is resolved on the message thread, so a result that arrives after the
        // owner is destroyed does nothing.
        juce::MessageManager::callAsync([owner = weakOwner, id = generation, errorText] {
            if (auto* downloader = owner.get())
                downloader->handleResultOf(id, errorText);
        });
    }

private:
    juce::String fetch()
    {
        statusLabel.setTextAsync(TRANS("Downloading..."));
        // Checked before a connection is opened; a refused address gets the same text as a failed
        // download.
        if (! WebAddresses::isAllowedListedAddress(address))
            return failureText(address);

        CancellableWebRequest::Options options;
        options.extraHeaders = "Accept: application/octet-stream";
        options.connectionTimeoutMs = connectionTimeoutMs;
        options.numRedirectsToFollow = 1;
        CancellableWebRequest request(*this, juce::URL(address), options);
        // An open that a cancel cut short fails like any other, so the exit flag decides which
        // text comes back.
        if (! request.open() || request.getStatusCode() != 200)
            return threadShouldExit() ? TRANS("Canceled") : failureText(address);

        // An unannounced or too large length fails before anything is kept.
        const auto total = request.getTotalLength();
        // A length of 0 passes: the loop below goes straight to its one-byte probe, and an empty
        // body ends as a success with an empty block.
        if (total < 0 || total > maxDownloadBytes)
            return failureText(address);

        // The block is sized from the announced length once and filled in
        // place; it ends up holding exactly the bytes received.
        try
        {
            data->setSize(static_cast<size_t>(total));
        }
        catch (const std::bad_alloc&)
        {
            data->reset();
            return failureText(address);
        }
        MemoryAdvice::preferLargePages(data->getData(), data->getSize());
        auto* bytes = static_cast<char*>(data->getData());
        juce::int64 count = 0;
        // Every way out after the allocation goes through here, so the block shrinks from the
        // announced length to the bytes received, and its size can be relied on after a failure
        // too.
        const auto finish = [this, &count](const juce::String& result) {
            data->setSize(static_cast<size_t>(count));
            return result;
        };
        for (;;)
        {
            if (threadShouldExit())
                return finish(TRANS("Canceled"));
            if (count == total)
            {
                // Anything after the announced length fails the download.
                char extra = 0;
                if (request.read(&extra, 1) > 0)
                    return finish(failureText(address));
                break;
            }
            // Asks for no more than is still missing, so the write stays inside the block: with
            // 10000 bytes announced and full reads, the first asks for 8192 and the second for
            // 1808.
            const int received =
                request.read(bytes + count, static_cast<int>(juce::jmin<juce::int64>(readBytes, total - count)));
            // An error and an early end of the body both leave count below total, which the last
            // line turns into the failure text.
            if (received <= 0)
                break;
            count += received;
            statusLabel.setTextAsync(TRANS("Downloading...") + " " + juce::File::descriptionOfSizeInBytes(count));
            progressBar.setProgress(static_cast<double>(static_cast<float>(count) / static_cast<float>(total)));
        }
        // A cancel that arrives during the last read or the probe still wins over the outcome of
        // the download.
        if (threadShouldExit())
            return finish(TRANS("Canceled"));
        return finish(count == total ? juce::String() : failureText(address));
    }

    const juce::WeakReference<DownloaderWithProgress> weakOwner;
    const int generation;
    const juce::String address;
    const std::shared_ptr<juce::MemoryBlock> data;
    AsyncLabel& statusLabel;
    ProgressBarComponent& progressBar;
};

//==============================================================================
DownloaderWithProgress::DownloadProgressPopup::DownloadProgressPopup(DownloaderWithProgress& downloader,
                                                                     const juce::String& title)
    : OverlayDialogComponent({}, CommonLookAndFeel::getApplicationFont(15.0f), juce::Justification::centredLeft),
      owner(downloader),
      titleText(title, title),
      statusLabel(TRANS("Downloading..."), TRANS("Downloading...")),
      cancelButton(TRANS("Cancel"))
{
    titleText.setFont(CommonLookAndFeel::getApplicationFont(20.0f));
    titleText.setJustificationType(juce::Justification::centred);
    statusLabel.setJustificationType(juce::Justification::centred);
    cancelButton.setWantsKeyboardFocus(false);
    cancelButton.onClick = [this] { owner.cancelDownload(); };
    addAndMakeVisible(titleText);
    addAndMakeVisible(statusLabel);
    addAndMakeVisible(progressBar);
    addAndMakeVisible(cancelButton);
    setPanelSize(panelWidth, panelHeight);
}

void DownloaderWithProgress::DownloadProgressPopup::resized()
{
    OverlayDialogComponent::resized();
    // A panel 195 high leaves 163 inside the margins; the gaps and rows below use 154 of them.
    auto area = getPanelBounds().reduced(16);
    area.removeFromTop(10);
    titleText.setBounds(area.removeFromTop(24));
    area.removeFromTop(20);
    statusLabel.setBounds(area.removeFromTop(20));
    area.removeFromTop(20);
    progressBar.setBounds(area.removeFromTop(8).reduced(20, 0));
    area.removeFromTop(30);
    auto buttonRow = area.removeFromTop(22);
    cancelButton.setBounds(buttonRow.withSizeKeepingCentre(juce::jmin(80, buttonRow.getWidth()), buttonRow.getHeight()));
}

//==============================================================================
DownloaderWithProgress::DownloaderWithProgress() : data(std::make_shared<juce::MemoryBlock>())
{
}

DownloaderWithProgress::~DownloaderWithProgress()
{
    stopDownloadThread(webRequestThreadStopTimeoutMs);
    thread.reset();
    popup.reset();
}

void DownloaderWithProgress::startDownload(juce::Component& parent, const juce::String& title,
                                           const juce::String& address)
{
    // The previous worker writes into the previous popup: it goes first, and
    // its result, if posted, is dropped by the generation check.
    thread.reset();
    // A result of download 1 still queued when this makes the number 2 no longer matches in
    // handleResultOf and is ignored.
    ++generation;
    replaceData();

    popup = std::make_unique<DownloadProgressPopup>(*this, title);
    popup->setBounds(0, 0, parent.getWidth(), parent.getHeight());
    popup->showModal(parent, nullptr);

    // Comes after the popup, whose label and bar the worker holds by reference, and after
    // replaceData, so the worker shares the new block.
    thread = std::make_unique<DownloaderThread>(*this, generation, address, data, popup->getStatusLabel(),
                                                popup->getProgressBar());
    thread->startThread();
}

void DownloaderWithProgress::downloadFinished()
{
}

void DownloaderWithProgress::cancelDownload()
{
    if (thread != nullptr)
        thread->signalThreadShouldExit();
}

bool DownloaderWithProgress::isDownloading() const
{
    // Stays true after Cancel until the worker's result has been handled.
    return thread != nullptr;
}

void DownloaderWithProgress::stopDownloadThread(int timeoutMs)
{
    if (thread != nullptr)
        thread->stopThread(timeoutMs);
}

juce::MemoryBlock& DownloaderWithProgress::replaceData()
{
    data = std::make_shared<juce::MemoryBlock>();
    return *data;
}

void DownloaderWithProgress::handleResultOf(int resultGeneration, const juce::String& errorText)
{
    // The thread test drops a result of the current download that handleResult has already ended.
    if (resultGeneration == generation && thread != nullptr)
        handleResult(errorText);
}

void DownloaderWithProgress::handleResult(const juce::String& errorText)
{
    thread.reset();
    if (popup != nullptr)
        popup->dismiss(0);

    // The worker's cancel text is recognised by comparing translations, so both places must use
    // the same key.
    if (errorText.isEmpty())
        downloadFinished();
    else if (errorText != TRANS("Canceled"))
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, TRANS("Download Failed"),
                                               errorText, {}, nullptr, ApplicationBase::focusMainWindowWhenClosed());
}

} // namespace Calypter::Common
