#pragma once

#include "MessageLabel.h"
#include "ProgressBarComponent.h"

#include "FileSystem/ProgressUpdater.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace Calypter::Common
{

class ApplicationContext;
class UpdaterHeaderComponent;

/** The panel that takes one update image through to its installation:
    validating, ready, transferring, installing, error and done. The work runs
    on a worker thread whose validate and transfer the concrete panel supplies.

    Every state change goes the same way from any thread: write the pending
    state, trigger the asynchronous update; showState then enters the last
    pending state on the message thread. Construction, start, cancel, the
    buttons and destruction belong to the message thread. */
class UpdaterInstallComponentBase : public juce::Component,
                                    public juce::Button::Listener,
                                    public juce::AsyncUpdater
{
public:
    enum State
    {
        validatingState = 0,
        readyState = 1,
        transferringState = 2,
        installingState = 3,
        errorState = 4,
        doneState = 5
    };

    /** The worker: one pass at a time over the panel's image, a validation or
        a transfer. It is also the progress object of the running pass; its
        cancelled flag stops that pass, and a cancelled pass reports nothing. */
    class UpdaterThread : public juce::Thread, public ProgressUpdater
    {
    public:
        enum class Pass
        {
            validate,
            transfer
        };

        /** Neither is owned; both outlive the thread. */
        UpdaterThread(const juce::String& threadName, ApplicationContext& context,
                      UpdaterInstallComponentBase& panel);
        /** Stops: see stopPasses. */
        ~UpdaterThread() override;

        /** Message thread. Asks for a pass over image (kept alive until the
            pass has ended). A pass still running is cancelled and left to end;
            the new one starts after it, with the cancel flag cleared then. A
            requested pass that has not started yet is replaced. */
        void requestPass(Pass pass, std::shared_ptr<const juce::MemoryBlock> image);

        /** Any thread. Drops a requested pass and cancels the running one. */
        void cancelPasses();

        /** Cancels, ends the thread and waits for the running pass. The most
            derived destructor calls it, before its own members go. */
        void stopPasses();

        /** Fills failureText (translated) when the image is not valid. */
        virtual void validate(juce::String& failureText, juce::ZipFile& zip) = 0;
        /** Fills failureText when the transfer failed; empty when it started
            the update or was cancelled. */
        virtual void transfer(juce::String& failureText, juce::ZipFile& zip) = 0;

        /** The number of passes that have ended (cancelled ones included). */
        int getCompletedPasses() const { return completedPasses.load(); }
        /** Any thread. Whether a pass has been asked for and has not ended,
            a cancelled one included, or has not been dropped. */
        bool isPassUnderWay() const { return passUnderWay.load(); }

        /** Forwards the fraction to the panel's progress bar. */
        void setProgress(float fraction) override;

        /** The validating pass over an opened archive: the panel's failure
            text ("Failed validation: " and the reason), or empty when the
            image is valid. An archive with fewer than 2 entries is unreadable. */
        static juce::String validateArchive(juce::ZipFile& zip,
                                            const std::function<juce::String(juce::ZipFile&)>& validateImage);

    protected:
        ApplicationContext& context;
        UpdaterInstallComponentBase& panel;
        /** The bytes of the image of the running pass (the zip's source);
            null between passes. Worker thread only. */
        const juce::MemoryBlock* passImage = nullptr;

    private:
        void run() override;
        void runPass(Pass pass, const juce::MemoryBlock& image);

        std::mutex passLock;
        std::condition_variable passWake;
        bool passRequested = false;   // under passLock
        Pass requestedPass = Pass::validate;
        std::shared_ptr<const juce::MemoryBlock> requestedImage;
        bool stopping = false;        // under passLock
        bool passRunning = false;     // under passLock
        std::atomic<bool> passUnderWay { false }; // written under passLock
        std::atomic<int> completedPasses { 0 };
    };

    /** Neither is owned. The panel starts ready, reading "Please wait". */
    UpdaterInstallComponentBase(ApplicationContext& context, const juce::String& componentName,
                                UpdaterHeaderComponent& header);
    /** Stops the worker (cancelling its pass) before the children go. */
    ~UpdaterInstallComponentBase() override;

    /** Takes a share of the image and enters the validating state at once,
        so that the panel shows nothing of an earlier image. */
    virtual void start(std::shared_ptr<const juce::MemoryBlock> image);
    /** Cancels the worker's pass. */
    virtual void cancel();
    /** Enters the pending state and builds its display. */
    virtual void showState();

    /** Any thread: shows the text and enters the error state (a text that
        arrives in the error state only replaces the text). */
    void setErrorMessage(const juce::String& text);
    /** Any thread: asks the message thread to enter a state. */
    void requestState(int newState);

    /** Whether the image in hand passed its validation: only then does the
        ready state offer Start. */
    bool isImageChecked() const;

    int getState() const { return state.load(); }
    int getPendingState() const { return pendingState.load(); }

    /** The product name of the connected instrument and the version the
        image brings; any thread. */
    juce::String getDeviceName() const;
    void setDeviceName(const juce::String& name);
    juce::String getVersionToInstall() const;
    void setVersionToInstall(const juce::String& version);

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;
    void handleAsyncUpdate() override;

    MessageLabel& getMessageLabel() { return messageLabel; }
    juce::TextButton& getStartButton() { return startButton; }
    juce::TextButton& getCancelButton() { return cancelButton; }
    ProgressBarComponent& getProgressBar() { return progressBar; }
    UpdaterThread* getThread() const { return thread.get(); }

    /** Told, when the Cancel button closes the panel, whether it was in the
        done state. Message thread. */
    std::function<void(bool)> finishedCallback;

protected:
    ApplicationContext& context;
    UpdaterHeaderComponent& header;
    MessageLabel messageLabel;
    juce::TextButton startButton;
    juce::TextButton cancelButton;
    ProgressBarComponent progressBar;
    /** Made by the concrete panel. */
    std::unique_ptr<UpdaterThread> thread;
    std::shared_ptr<const juce::MemoryBlock> image;

private:
    // The image whose validation passed last (the worker's pass image).
    std::atomic<const juce::MemoryBlock*> checkedImage { nullptr };
    std::atomic<int> state { readyState };
    std::atomic<int> pendingState { readyState };
    mutable std::mutex valuesLock;
    juce::String deviceName;
    juce::String versionToInstall;
};

} // namespace Calypter::Common
