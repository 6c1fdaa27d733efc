#pragma once

#include "AsyncLabel.h"
#include "OverlayDialogComponent.h"
#include "ProgressBarComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Calypter::Common
{

/** Downloads one update image into memory on a "Downloader" thread while a
    modal overlay over a parent component shows the title, the bytes received,
    a progress bar and Cancel. Mixed into the panel that downloads.

    The request: GET with "Accept: application/octet-stream", 5000 ms to
    connect, at most one redirect; only addresses that
    WebAddresses::isAllowedListedAddress accepts. It succeeds when the status is
    200, the length is announced and below 2 GiB, and exactly that many bytes
    arrive. Then downloadFinished runs; a failure shows "Download Failed" with
    "Failed to download from: <address>"; Cancel ends it silently.

    Each start replaces the data block: the bytes of an earlier download stay
    valid for whoever still shares them. Message thread only, except the
    worker, which writes its own data block and the popup's thread-safe widgets.
    The destructor stops the worker (at most 3000 ms) before the popup goes. */
class DownloaderWithProgress
{
public:
    /** Longest body accepted (2 GiB less one byte). */
    static constexpr juce::int64 maxDownloadBytes = 0x7fffffff;
    static constexpr int connectionTimeoutMs = 5000;
    static constexpr int readBytes = 8192;

    class DownloadProgressPopup;

    DownloaderWithProgress();
    virtual ~DownloaderWithProgress();

    /** Starts downloading address, showing the popup with title over parent
        (a running download is stopped first and its result dropped). */
    void startDownload(juce::Component& parent, const juce::String& title, const juce::String& address);

    /** Called on the message thread once the image is complete in getData. */
    virtual void downloadFinished();

    /** Ends the current download with an error text (empty: success). */
    void handleResult(const juce::String& errorText);

    /** Asks the running download to stop (the popup's Cancel). */
    void cancelDownload();

    /** The bytes of the last download or load. */
    std::shared_ptr<const juce::MemoryBlock> getData() const { return data; }

    DownloadProgressPopup* getPopup() const { return popup.get(); }
    bool isDownloading() const;

protected:
    /** Gives the data a new empty block (the old one lives on with its other
        owners) and answers it for filling. */
    juce::MemoryBlock& replaceData();

    /** Stops the worker, waiting at most timeoutMs. */
    void stopDownloadThread(int timeoutMs);

private:
    class DownloaderThread;

    void handleResultOf(int generation, const juce::String& errorText);

    std::unique_ptr<DownloaderThread> thread;
    std::unique_ptr<DownloadProgressPopup> popup;
    std::shared_ptr<juce::MemoryBlock> data;
    int generation = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE(DownloaderWithProgress)
};

/** The overlay of a download: title, status, progress bar and Cancel in a
    410 x 195 panel. */
class DownloaderWithProgress::DownloadProgressPopup : public OverlayDialogComponent
{
public:
    static constexpr int panelWidth = 410;
    static constexpr int panelHeight = 195;

    DownloadProgressPopup(DownloaderWithProgress& owner, const juce::String& title);

    void resized() override;

    juce::Label& getTitleText() { return titleText; }
    AsyncLabel& getStatusLabel() { return statusLabel; }
    ProgressBarComponent& getProgressBar() { return progressBar; }
    juce::TextButton& getCancelButton() { return cancelButton; }

private:
    DownloaderWithProgress& owner;
    juce::Label titleText;
    AsyncLabel statusLabel;
    ProgressBarComponent progressBar;
    juce::TextButton cancelButton;
};

} // namespace Calypter::Common
