/*
 * Drives one update image through validation and transfer, with a worker thread for the passes and
 * the message thread for the display. start enters the validating state, whose showState asks the
 * worker for a pass; the worker answers through requestState or setErrorMessage, which bring
 * showState back on the message thread. Start in the ready state leads to the transfer pass the
 * same way. The two threads share the pass fields under passLock, while the states, the cancel
 * flag and checkedImage are atomic.
 */
#include "UpdaterInstallComponentBase.h"

#include "ApplicationContext.h"
#include "CommonLookAndFeel.h"
#include "UpdaterHeaderComponent.h"

namespace Calypter::Common
{

UpdaterInstallComponentBase::UpdaterThread::UpdaterThread(const juce::String& threadName,
                                                          ApplicationContext& appContext,
                                                          UpdaterInstallComponentBase& owner)
    : juce::Thread(threadName), context(appContext), panel(owner)
{
}

UpdaterInstallComponentBase::UpdaterThread::~UpdaterThread()
{
    // validate and transfer are pure here and the derived part is already gone, so a pass must
    // have ended before this point. After the derived destructor's own call this one finds the
    // thread ended.
    stopPasses();
}

void UpdaterInstallComponentBase::UpdaterThread::requestPass(Pass pass, std::shared_ptr<const juce::MemoryBlock> image)
{
    {
        std::lock_guard<std::mutex> guard(passLock);
        // Once stopping is set no request is taken, so the thread cannot be started again during
        // destruction.
        if (stopping)
            return;
        passRequested = true;
        requestedPass = pass;
        requestedImage = std::move(image);
        cancelled = true; // a pass still running is superseded
        passUnderWay = true;
    }
    passWake.notify_all();
    // The thread starts with the first request and then stays, waiting in run between passes.
    if (! isThreadRunning())
        startThread();
}

void UpdaterInstallComponentBase::UpdaterThread::cancelPasses()
{
    std::lock_guard<std::mutex> guard(passLock);
    passRequested = false;
    requestedImage.reset();
    cancelled = true;
    // A running pass keeps the flag up until run sees it end; with only a queued pass, now
    // dropped, it falls at once.
    passUnderWay = passRunning;
}

void UpdaterInstallComponentBase::UpdaterThread::stopPasses()
{
    {
        std::lock_guard<std::mutex> guard(passLock);
        stopping = true;
        passRequested = false;
        requestedImage.reset();
        cancelled = true;
    }
    signalThreadShouldExit();
    // run sleeps on passWake and tests stopping, so the thread's exit signal alone would not wake
    // it.
    passWake.notify_all();
    // -1 waits without a time limit, so the thread is never killed in the middle of a pass.
    stopThread(-1);
}

void UpdaterInstallComponentBase::UpdaterThread::setProgress(float fraction)
{
    panel.getProgressBar().setProgress(fraction);
}

juce::String UpdaterInstallComponentBase::UpdaterThread::validateArchive(
    juce::ZipFile& zip, const std::function<juce::String(juce::ZipFile&)>& validateImage)
{
    const auto prefix = TRANS("Failed validation") + ": ";
    if (zip.getNumEntries() < 2)
        return prefix + TRANS("Unable to read installation file");
    const auto failure = validateImage(zip);
    // The prefix goes on failures only, because an empty text is what marks a valid image.
    return failure.isEmpty() ? juce::String() : prefix + failure;
}

void UpdaterInstallComponentBase::UpdaterThread::run()
{
    for (;;)
    {
        Pass pass;
        std::shared_ptr<const juce::MemoryBlock> image;
        {
            std::unique_lock<std::mutex> guard(passLock);
            // The predicate is tested before sleeping, so a request made before the thread got
            // here is not missed.
            passWake.wait(guard, [this] { return passRequested || stopping; });
            if (stopping)
                return;
            pass = requestedPass;
            image = std::move(requestedImage);
            passRequested = false;
            passRunning = true;
            // No pass runs now: the flag belongs to the one that starts. A
            // cancel from here on stops it.
            cancelled = false;
        }
        // A null image runs nothing, yet the round still counts as a completed pass and lowers the
        // flags.
        if (image != nullptr)
            runPass(pass, *image);
        // Counted before passUnderWay can fall, so whoever sees this pass end also sees the new
        // count.
        ++completedPasses;
        std::lock_guard<std::mutex> guard(passLock);
        passRunning = false;
        // A pass requested during this one keeps the flag up, with no gap between the two.
        passUnderWay = passRequested;
    }
}

void UpdaterInstallComponentBase::UpdaterThread::runPass(Pass pass, const juce::MemoryBlock& imageBytes)
{
    // false means the stream reads the block without copying it; the share held by run keeps the
    // bytes alive until the pass returns.
    juce::MemoryInputStream input(imageBytes, false);
    juce::ZipFile zip(input);
    passImage = &imageBytes;
    // Clears passImage on every way out of the pass, the early returns included, so that it never
    // points at a released image.
    const struct PassImageReset
    {
        const juce::MemoryBlock*& image;
        ~PassImageReset() { image = nullptr; }
    } passImageReset { passImage };
    doneBytes = 0;
    setProgress(0.0f);

    juce::String failure;
    if (pass == Pass::validate)
    {
        failure = validateArchive(zip, [this](juce::ZipFile& archive) {
            juce::String text;
            validate(text, archive);
            return text;
        });
        if (cancelled.load())
            return; // a cancelled validation is neither a failure nor a success
        if (failure.isEmpty())
        {
            // Stored before the ready state is requested, because showState decides by it whether
            // to offer Start.
            panel.checkedImage = &imageBytes;
            if (panel.getState() != readyState)
                panel.requestState(readyState);
            return;
        }
    }
    else
    {
        // An empty text changes no state here; going on to installing or done is left to the
        // concrete panel.
        transfer(failure, zip);
        if (cancelled.load())
            return;
    }
    if (failure.isNotEmpty())
        panel.setErrorMessage(failure);
}

//==============================================================================
UpdaterInstallComponentBase::UpdaterInstallComponentBase(ApplicationContext& appContext,
                                                         const juce::String& componentName,
                                                         UpdaterHeaderComponent& headerComponent)
    : juce::Component(componentName),
      context(appContext),
      header(headerComponent),
      messageLabel("Message", TRANS("Please wait")),
      startButton(TRANS("Start")),
      cancelButton(TRANS("Cancel"))
{
    messageLabel.setFont(CommonLookAndFeel::getApplicationFont(20.0f));
    messageLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(messageLabel);

    startButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2e7cd5));
    startButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xccffffff));
    startButton.addListener(this);
    addAndMakeVisible(startButton);

    cancelButton.addListener(this);
    addAndMakeVisible(cancelButton);

    // Stays hidden until the validating state shows it.
    addChildComponent(progressBar);
}

UpdaterInstallComponentBase::~UpdaterInstallComponentBase()
{
    cancelPendingUpdate();
    // The worker writes checkedImage and pendingState, which are declared after thread and would
    // otherwise be destroyed before it.
    thread.reset();
}

void UpdaterInstallComponentBase::start(std::shared_ptr<const juce::MemoryBlock> newImage)
{
    image = std::move(newImage);
    checkedImage = nullptr;
    // Entered here, not posted: the panel may be shown right after.
    pendingState = validatingState;
    // An update still posted would run showState a second time and request another validation,
    // cancelling the one just begun.
    cancelPendingUpdate();
    showState();
}

bool UpdaterInstallComponentBase::isImageChecked() const
{
    // Compares addresses, not contents: if a pass over an earlier image ends late, its address
    // differs from the one in hand and Start stays hidden.
    return image != nullptr && checkedImage.load() == image.get();
}

void UpdaterInstallComponentBase::cancel()
{
    if (thread != nullptr)
        thread->cancelPasses();
}

void UpdaterInstallComponentBase::requestState(int newState)
{
    pendingState = newState;
    // Updates that have not run yet merge: state 3 requested and then 5 before the message thread
    // gets there enters only 5.
    triggerAsyncUpdate();
}

void UpdaterInstallComponentBase::setErrorMessage(const juce::String& text)
{
    messageLabel.setTextAsync(text);
    if (state.load() != errorState)
        requestState(errorState);
}

juce::String UpdaterInstallComponentBase::getDeviceName() const
{
    // The copy is made before the guard is released, so no reader meets a string that is being
    // assigned.
    std::lock_guard<std::mutex> guard(valuesLock);
    return deviceName;
}

void UpdaterInstallComponentBase::setDeviceName(const juce::String& name)
{
    std::lock_guard<std::mutex> guard(valuesLock);
    deviceName = name;
}

juce::String UpdaterInstallComponentBase::getVersionToInstall() const
{
    std::lock_guard<std::mutex> guard(valuesLock);
    return versionToInstall;
}

void UpdaterInstallComponentBase::setVersionToInstall(const juce::String& version)
{
    std::lock_guard<std::mutex> guard(valuesLock);
    versionToInstall = version;
}

void UpdaterInstallComponentBase::showState()
{
    // Read once, so that state and the branch taken agree even if the worker writes a new pending
    // state meanwhile; that one brings its own update.
    const int s = pendingState.load();
    state = s;
    switch (s)
    {
        case validatingState:
            context.setBusy(true);
            messageLabel.setText(TRANS("Validating files..."), juce::dontSendNotification);
            messageLabel.setVisible(true);
            startButton.setVisible(false);
            cancelButton.setButtonText(TRANS("Cancel"));
            cancelButton.setVisible(true);
            progressBar.setProgress(0.0);
            progressBar.setVisible(true);
            if (thread != nullptr)
                thread->requestPass(UpdaterThread::Pass::validate, image);
            break;

        case readyState:
            context.setBusy(false);
            // Only an image that passed its validation can be installed.
            messageLabel.setText(isImageChecked() ? TRANS("Press Start to begin install.") : TRANS("Please wait"),
                                 juce::dontSendNotification);
            startButton.setButtonText(TRANS("Start"));
            startButton.setVisible(isImageChecked());
            cancelButton.setVisible(true);
            progressBar.setProgress(0.0);
            progressBar.setVisible(false);
            break;

        case transferringState:
            messageLabel.setText(TRANS("Transferring files..."), juce::dontSendNotification);
            startButton.setVisible(false);
            progressBar.setVisible(true);
            if (thread != nullptr)
                thread->requestPass(UpdaterThread::Pass::transfer, image);
            break;

        case installingState:
            // There is no cancelling from here on; the ready and error states show the button
            // again.
            cancelButton.setVisible(false);
            break;

        case errorState:
            // The message is left alone, since setErrorMessage has already posted the text.
            context.setBusy(false);
            startButton.setVisible(false);
            cancelButton.setVisible(true);
            // A full bar beside a failure would read as done.
            progressBar.stopTimer();
            progressBar.setProgress(0.0);
            break;

        case doneState:
            context.setBusy(false);
            break;

        default:
            break;
    }
    // A state change does not alter the bounds, so the layout for the new set of visible children
    // is asked for here.
    resized();
}

void UpdaterInstallComponentBase::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1c1c1c));
}

void UpdaterInstallComponentBase::buttonClicked(juce::Button* button)
{
    if (button == &startButton)
    {
        // After done, the first click only returns to ready; checkedImage still matches, so a
        // second click transfers the same image again without validating it.
        if (state.load() == readyState && isImageChecked())
            requestState(transferringState);
        else if (state.load() == doneState)
            requestState(readyState);
        return;
    }
    if (button == &cancelButton)
    {
        // Read before cancel, which is virtual and may change the state.
        const bool wasDone = state.load() == doneState;
        cancel();
        if (finishedCallback)
            finishedCallback(wasDone);
    }
}

void UpdaterInstallComponentBase::handleAsyncUpdate()
{
    showState();
}

} // namespace Calypter::Common
