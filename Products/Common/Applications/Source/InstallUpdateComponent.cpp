/*
 * Validates an update image, sends it to the connected instrument, starts the installation there
 * and shows each step in a panel. The worker's transfer clears the remote folder, checks the free
 * space, writes the entries in overlapping chunks and then requests the update. It reports back
 * through progress values, a locked detail text, posted calls and requestState. showState dresses
 * the panel for the state reached: while installing, a timer sized from the image's estimate leads
 * to the done state, where the version the instrument reports is compared with the one sent.
 * getInterruptedStep combines shown and pending states with the worker's request flag to word a
 * lost connection.
 */
#include "InstallUpdateComponent.h"

#include "ApplicationContext.h"
#include "UpdateImageValidator.h"
#include "UpdaterHeaderComponent.h"

#include "API/Message/QueryResult.pb.h"
#include "CallOutcome.h"
#include "Client.h"
#include "RemoteFileSystem.h"
#include "Utility/HeapRetention.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace Calypter::Common
{
namespace
{

// Compared with an entry's bare file name both when counting the bytes to send and when sending
// them; this entry is left out of both.
const char* const versionInfoFileName = ".versioninfo.xml";

} // namespace

InstallUpdateComponent::SystemUpdateThread::SystemUpdateThread(ApplicationContext& appContext,
                                                               InstallUpdateComponent& owner)
    : UpdaterThread("UpdaterThread", appContext, owner), installPanel(owner)
{
}

InstallUpdateComponent::SystemUpdateThread::~SystemUpdateThread()
{
    // Ends the pass while this class's members, which the pass uses, still exist; in the base
    // destructor they would be gone.
    stopPasses();
}

// An empty failureText means the image passed. Without a client the architecture is handed over as
// an empty text.
void InstallUpdateComponent::SystemUpdateThread::validate(juce::String& failureText, juce::ZipFile& zip)
{
    auto* client = context.getClient();
    const auto architecture = client != nullptr ? juce::String(client->getSystemArchitecture()) : juce::String();

    UpdateImageValidator validator(zip, *this, passImage);
    failureText = validator.validate(installPanel.getDeviceName(), architecture);
    // A cancelled check publishes none of its findings: the listed size, both versions and the
    // time estimate keep their former values.
    if (cancelled.load())
        return;
    listedTotalBytes = validator.listedTotalBytes;
    if (validator.versionToInstall.isNotEmpty())
        installPanel.setVersionToInstall(validator.versionToInstall);
    // Only an image that passed offers its version to install.
    installPanel.header.setVersionToInstall(failureText.isEmpty() ? validator.versionToInstall : juce::String());
    // showState reads the estimate to set the pace of the bar and the length of the install timer.
    if (failureText.isEmpty())
        installPanel.installTimeEstimateSeconds = validator.installTimeEstimateSeconds;
}

// Returns an empty failureText not just on success but also after a cancel and when the connection
// is lost before the start request is answered. The request for the installing state, not the
// empty text, therefore tells that the installation is under way.
void InstallUpdateComponent::SystemUpdateThread::transfer(juce::String& failureText, juce::ZipFile& zip)
{
    Calypter::keepMessageBuffersOnHeap();
    const std::uint64_t listed = listedTotalBytes.load();
    // The bar follows every byte the instrument confirms, unlisted entries
    // and install.info included, so it is full only after the last write.
    totalBytes = getTransferBytes(zip);
    doneBytes = 0;
    // Left set from an earlier pass, the flag would make getInterruptedStep report a starting
    // installation while files are still being sent.
    requestedSystemUpdate = false;
    installPanel.setTransferFailureDetail({});

    auto* client = context.getClient();
    auto* files = client != nullptr ? client->getFileSystem() : nullptr;
    if (files == nullptr)
    {
        failureText = TRANS("File transfer failed");
        return;
    }

    // Leftovers of an earlier transfer go before the free space is queried, so they neither mix
    // with the new files nor take up room in that figure.
    files->deleteFile(Poco::Path(updaterFolder, Poco::Path::PATH_UNIX), true);

    std::uint64_t freeBytes = 0;
    // Twice the listed size must be free: 600 MB listed asks for 1200 MB. Above half the 64-bit
    // range the doubling would wrap round to a small number, so the requirement stops at the
    // maximum instead.
    const std::uint64_t required =
        listed > std::numeric_limits<std::uint64_t>::max() / 2 ? std::numeric_limits<std::uint64_t>::max() : 2 * listed;
    // A query that fails or answers 0 does not stop the transfer; a lack of room then shows only
    // when a write fails.
    if (files->getAvailableUserStorageSpace(freeBytes, 0) && freeBytes != 0 && freeBytes < required)
    {
        failureText = TRANS("Not enough available storage space on device. For tips to free space, see manual.");
        return;
    }

    // Reset because a pass can fail without sending a write, for instance on an entry above the
    // size limit, and would then show the refusal of an earlier pass.
    lastWriteRefusal = 0;
    failureText = writeEntries(zip);
    if (cancelled.load() || failureText.isNotEmpty())
    {
        // Nothing of a cancelled or failed transfer stays on the instrument,
        // not even after a write it cut short or refused (a full storage
        // stays full otherwise); after a lost connection the next transfer
        // clears it.
        if (cancelled.load())
            failureText.clear();
        else if (lastWriteRefusal != 0)
            installPanel.setTransferFailureDetail(getWriteRefusalText(lastWriteRefusal));
        if (client->isConnected())
            files->deleteFile(Poco::Path(updaterFolder, Poco::Path::PATH_UNIX), true);
        return;
    }

    // Passed into the start request and read back at the end as the failure text if the instrument
    // turns the request down.
    std::string resultText = TRANS("Updater started").toStdString();
    bool replied = false;
    // Set before the request goes out: if the connection drops during the call, the panel must say
    // that the update may not have been installed, not that it was not.
    requestedSystemUpdate = true;
    installPanel.postStartingInstallation();
    const bool started = files->startSystemUpdate(resultText, &replied);
    // A panel that left the transfer meanwhile follows no installation; nor
    // does a request that the lost connection ended without a reply: the
    // loss is reported as such (the client is marked disconnected before its
    // waiting calls end).
    if (cancelled.load() || (! replied && ! client->isConnected()))
        return;
    if (started || ! replied)
    {
        // Without any reply the instrument may be installing already: the
        // reconnection or the install timer settles it.
        if (panel.getState() != installingState)
            panel.requestState(installingState);
        return;
    }
    // Reached only when the instrument replied and did not start; its text is looked up in the
    // translations before it is shown.
    failureText = juce::translate(juce::String::fromUTF8(resultText.c_str()));
}

// Sends the entries one after another in archive order and stops at the first failure. An empty
// result also comes back after a cancel, so the caller has to look at the cancelled flag first.
juce::String InstallUpdateComponent::SystemUpdateThread::writeEntries(juce::ZipFile& zip)
{
    for (int i = 0; i < zip.getNumEntries() && ! cancelled.load(); ++i)
    {
        const auto* entry = zip.getEntry(i);
        const auto fileName = UpdateImageValidator::getEntryFileName(entry->filename);
        if (fileName == versionInfoFileName)
            continue;
        if (entry->uncompressedSize > UpdateImageValidator::maxEntryBytes)
            return TRANS("File too large") + ": " + entry->filename;
        std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(i));
        if (stream == nullptr
            || ! writeFileToDevice(*stream, entry->uncompressedSize, juce::String(updaterFolder) + "/" + fileName))
            return TRANS("File transfer failed");
    }
    return {};
}

// Cuts the file into chunks and sends them as asynchronous writes that overlap, while this thread
// reads ahead, limits how many are open and reports progress. The answers arrive in a callback
// that updates the shared WritesUnderWay; this thread waits on its condition. False means a short
// read, a missing file system or a write that was not confirmed. A cancel is no failure: the
// result can be true with chunks unsent, which is why writeEntries and transfer test the flag
// themselves.
bool InstallUpdateComponent::SystemUpdateThread::writeFileToDevice(juce::InputStream& stream, juce::int64 size,
                                                                   const juce::String& path)
{
    // An empty entry counts as written without any request; getTransferBytes adds nothing for it
    // either.
    if (size <= 0)
        return true;
    auto* client = context.getClient();
    auto* files = client != nullptr ? client->getFileSystem() : nullptr;
    if (files == nullptr)
        return false;

    const Poco::Path remotePath(path.toStdString(), Poco::Path::PATH_UNIX);
    const auto fileName = path.fromLastOccurrenceOf("/", false, false);
    const juce::int64 chunk = UpdateImageValidator::chunkBytes;
    // Rounded up so that a partial last chunk counts: were a chunk 1000 bytes, a file of 2500
    // would give 3499 / 1000 = 3 chunks, the last of 500 bytes.
    const auto chunks = static_cast<std::size_t>((size + chunk - 1) / chunk);
    // Shared with the callbacks: the last one may still be releasing the lock when this method
    // wakes and returns, so the lock must not live on this stack.
    const auto writes = std::make_shared<WritesUnderWay>(chunks);
    std::size_t reportedChunks = 0;
    bool readFailed = false;

    // Shows the chunks answered since the last report, up to the first one
    // not written yet: nothing after a refused chunk ever counts.
    const auto reportAnswered = [&](std::unique_lock<std::mutex>& guard) {
        const auto answered = writes->answeredRun;
        if (answered == reportedChunks)
            return;
        // The end is capped at the file size because the last chunk may be short: with chunks of
        // 1000 and a size of 2500, going from 2 to 3 answered chunks reports 2500 - 2000 = 500
        // bytes.
        const auto end = std::min(static_cast<juce::int64>(answered) * chunk, size);
        const auto bytes = static_cast<std::uint64_t>(end - static_cast<juce::int64>(reportedChunks) * chunk);
        reportedChunks = answered;
        // The lock is released while progress is reported, so that callbacks with further answers
        // need not wait for it. reportedChunks is already updated and belongs to this thread
        // alone.
        guard.unlock();
        reportConfirmed(bytes);
        guard.lock();
    };

    for (std::size_t next = 0; next < chunks && ! cancelled.load(); ++next)
    {
        // Read while the writes sent before are under way.
        const auto offset = static_cast<juce::int64>(next) * chunk;
        const int n = static_cast<int>(std::min(chunk, size - offset));
        std::string buffer(static_cast<std::size_t>(n), '\0');
        if (stream.read(buffer.data(), n) != n)
        {
            // Leaves the loop rather than the method, since the chunks already sent must still be
            // waited for below.
            readFailed = true;
            break;
        }
        // All writes sent so far are answered and reported before the hold, so if none failed, the
        // progress shown meanwhile covers exactly the bytes before this offset. The lock is
        // released first, as hold may block.
        if (const auto pause = takeWritePause(fileName, offset))
        {
            std::unique_lock<std::mutex> guard(writes->lock);
            writes->answered.wait(guard, [&] { return writes->inFlight == 0; });
            reportAnswered(guard);
            guard.unlock();
            pause->hold();
        }
        {
            // A write at offset 0 replaces the file on the instrument: the
            // first chunk goes alone and the rest wait for its answer. Then
            // a chunk goes out while it lies within maxWritesInFlight of the
            // first one not answered.
            std::unique_lock<std::mutex> guard(writes->lock);
            // With a limit of 4 and chunks 0 to 2 written, chunk 6 may go (6 - 3 = 3) but chunk 7
            // waits until chunk 3 is written. The unsigned difference cannot wrap: answeredRun
            // counts only chunks already sent, so it never exceeds next.
            const std::size_t window = next <= 1 ? 1 : maxWritesInFlight;
            writes->answered.wait(guard, [&] { return writes->failed || next - writes->answeredRun < window; });
            reportAnswered(guard);
            // Tested again after the wait, during which a write may have failed or a cancel come
            // in.
            if (writes->failed || cancelled.load())
                break;
            // Counted before the write is sent, because its answer may arrive before
            // startWriteFile returns and takes one off the count.
            ++writes->inFlight;
        }
        files->startWriteFile(remotePath, static_cast<std::uint64_t>(offset), std::move(buffer),
                              [writes, next](const CallOutcome& outcome) {
                                  const bool ok = outcome.isOk();
                                  std::lock_guard<std::mutex> guard(writes->lock);
                                  // Keeps the code of the first refusal. A write that ends in
                                  // another way, without being confirmed, sets failed but leaves
                                  // the code at 0, and the panel then shows no answer from the
                                  // instrument.
                                  if (outcome.getKind() == CallOutcome::Kind::refused && writes->refusal == 0)
                                      writes->refusal = outcome.getCode();
                                  writes->state[next] = ok ? WritesUnderWay::written : WritesUnderWay::refused;
                                  // Answers may come out of order: with chunks 0 and 2 written the
                                  // run is 1, and the answer for chunk 1 takes it to 3. A refused
                                  // chunk stops the run for good.
                                  while (writes->answeredRun < writes->state.size()
                                         && writes->state[writes->answeredRun] == WritesUnderWay::written)
                                      ++writes->answeredRun;
                                  writes->failed = writes->failed || ! ok;
                                  --writes->inFlight;
                                  writes->answered.notify_all();
                              });
    }

    // Every write sent ends, by its answer or its deadline, before the next
    // file or the start of the update goes out.
    std::unique_lock<std::mutex> guard(writes->lock);
    writes->answered.wait(guard, [&] { return writes->inFlight == 0; });
    reportAnswered(guard);
    // Replaced by each file that gets this far; as writeEntries stops at the first failure,
    // transfer finds the code of the file that failed.
    lastWriteRefusal = writes->refusal;
    return ! readFailed && ! writes->failed;
}

// Has to count exactly what writeEntries sends, or the bar would fill too early or never. A
// version info file of 2000 bytes, an image of 5000 and an empty entry give 5000.
std::uint64_t InstallUpdateComponent::SystemUpdateThread::getTransferBytes(juce::ZipFile& zip)
{
    std::uint64_t total = 0;
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry(i);
        if (UpdateImageValidator::getEntryFileName(entry->filename) != versionInfoFileName
            && entry->uncompressedSize > 0)
            total += static_cast<std::uint64_t>(entry->uncompressedSize);
    }
    return total;
}

void InstallUpdateComponent::SystemUpdateThread::addWritePause(std::shared_ptr<WritePause> pause)
{
    std::lock_guard<std::mutex> guard(pausesLock);
    writePauses.push_back(std::move(pause));
}

// Hands out the first pause for this file and offset and removes it from the list, so each pause
// holds one write. Returns nullptr when none matches, and the write goes ahead at once.
std::shared_ptr<InstallUpdateComponent::WritePause>
InstallUpdateComponent::SystemUpdateThread::takeWritePause(const juce::String& fileName, juce::int64 offset)
{
    std::lock_guard<std::mutex> guard(pausesLock);
    const auto found = std::find_if(writePauses.begin(), writePauses.end(), [&](const auto& pause) {
        return pause->offset == offset && pause->fileName == fileName;
    });
    if (found == writePauses.end())
        return nullptr;
    auto pause = *found;
    writePauses.erase(found);
    return pause;
}

void InstallUpdateComponent::SystemUpdateThread::reportConfirmed(std::uint64_t n)
{
    // With no bytes to send the share would be a division by zero, so the bar stays at 0.
    doneBytes += n;
    if (totalBytes == 0)
        return setProgress(0.0f);
    if (doneBytes >= totalBytes)
        return setProgress(1.0f);
    // Rounded to single precision, a share just short of the whole would
    // read as full: it stays below 1 until the last byte is confirmed.
    const auto share = static_cast<float>(static_cast<double>(doneBytes) / static_cast<double>(totalBytes));
    // With 4294967295 of 4294967296 bytes confirmed, the share rounds to 1.0 as a float and is
    // lowered to the next float below it.
    setProgress(std::min(share, std::nextafter(1.0f, 0.0f)));
}

//==============================================================================
InstallUpdateComponent::InstallUpdateComponent(ApplicationContext& appContext, UpdaterHeaderComponent& headerComponent,
                                               int extraSeconds)
    : UpdaterInstallComponentBase(appContext, TRANS("System Update"), headerComponent),
      installTimerExtraSeconds(extraSeconds),
      messageLine2("Message Line 2", {})
{
    messageLine2.setFont(messageLabel.getFont());
    messageLine2.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(messageLine2);
    // Created last, when the widgets and values that the worker reaches through this panel exist.
    thread = std::make_unique<SystemUpdateThread>(appContext, *this);
}

InstallUpdateComponent::~InstallUpdateComponent()
{
    stopTimer();
    // The worker reads this panel: it ends before any member goes.
    if (thread != nullptr)
        thread->stopPasses();
}

void InstallUpdateComponent::start(std::shared_ptr<const juce::MemoryBlock> newImage)
{
    auto* client = context.getClient();
    currentVersionText = client != nullptr ? juce::String(client->getProductVersion()) : juce::String();
    setDeviceName(context.getConnectedName());
    header.setDevice(getDeviceName());
    header.setCurrentVersion(currentVersionText);
    messageLine2.setVisible(false);
    // Undoes what the done state of an earlier run changed: it renames this button to Done and may
    // show the second message line.
    cancelButton.setButtonText(TRANS("Cancel"));
    // A flag left over from an earlier cancel would make showState hide both buttons in the ready
    // state. It is cleared before the base class starts the new run.
    transferCancelled = false;
    UpdaterInstallComponentBase::start(std::move(newImage));
}

void InstallUpdateComponent::postStartingInstallation()
{
    // Called from the worker, while the labels and the bar belong to the message thread. The panel
    // may be gone when the message runs, so the pointer is tested there.
    juce::MessageManager::callAsync([panel = self] {
        if (panel != nullptr)
            panel->showStartingInstallation();
    });
}

// Both states must still be transferring: a different pending state means that a cancel, an error
// or the installation has been requested but not shown yet.
void InstallUpdateComponent::showStartingInstallation()
{
    // Too late for a transfer that has been left meanwhile.
    if (getState() != transferringState || getPendingState() != transferringState)
        return;
    // From here until the next showState, a click on Cancel that is still on its way no longer
    // counts as a cancelled transfer.
    startingInstallation = true;
    messageLabel.setText(TRANS("Please wait"), juce::dontSendNotification);
    // The request cannot be taken back.
    cancelButton.setVisible(false);
    // No byte is counted any more: the bar is the timer's alone.
    progressBar.setBusy(true);
    progressBar.setStep(ProgressBarComponent::busySweepStep);
    progressBar.setProgress(0.0);
    progressBar.startTimer(progressTickMs);
    resized();
}

void InstallUpdateComponent::buttonClicked(juce::Button* button)
{
    // Set before the base class handles the click, so the flag is in place if that leads to the
    // ready state, where showState reads it.
    if (button == &cancelButton && getState() == transferringState && ! startingInstallation)
        transferCancelled = true;
    UpdaterInstallComponentBase::buttonClicked(button);
}

bool InstallUpdateComponent::takeCancelledTransfer()
{
    // Reading clears the flag, so one cancelled transfer is reported to the owner once.
    return std::exchange(transferCancelled, false);
}

void InstallUpdateComponent::cancel()
{
    // In the ready and done states nothing is running, so there is nothing to cancel.
    const int current = getState();
    if (current == readyState || current == doneState)
        return;
    UpdaterInstallComponentBase::cancel();
    requestState(readyState);
}

InstallUpdateComponent::InterruptedStep InstallUpdateComponent::getInterruptedStep() const
{
    // The pending state is what the panel shows next: a success, a cancel or
    // the installing state already requested ends the step.
    const int pending = getPendingState();
    if (pending == validatingState)
        return InterruptedStep::validating;
    // An error may be pending or already shown. While it is pending, the state on screen still
    // names the step that failed; once shown, lastWorkingState remembers it. Transferring with an
    // error pending, or an error after transferring, both count as an interrupted transfer,
    // whereas an error during validation gives none.
    const bool transferFailed = pending == errorState
                                && (getState() == errorState ? lastWorkingState : getState()) == transferringState;
    if (pending != transferringState && ! transferFailed)
        return InterruptedStep::none;
    // The cast holds because the constructor puts a SystemUpdateThread here.
    auto* worker = static_cast<const SystemUpdateThread*>(thread.get());
    return worker != nullptr && worker->requestedSystemUpdate.load() ? InterruptedStep::startingInstallation
                                                                      : InterruptedStep::transferring;
}

juce::String InstallUpdateComponent::getLostConnectionText(InterruptedStep step, const juce::String& deviceName)
{
    juce::String text;
    switch (step)
    {
        case InterruptedStep::validating:
            text = TRANS("Connection to $device was lost while validating files. The update was not installed.");
            break;
        case InterruptedStep::transferring:
            text = TRANS("Connection to $device was lost while transferring files. The update was not installed.");
            break;
        case InterruptedStep::startingInstallation:
            text = TRANS("Connection to $device was lost while starting the installation. "
                         "The update may not have been installed.");
            break;
        case InterruptedStep::none:
            return {};
    }
    // The name is filled in after the translation, so the key stays the same for every device;
    // step none has already returned an empty text.
    return text.replace("$device", deviceName);
}

juce::String InstallUpdateComponent::getWriteRefusalText(int result)
{
    juce::String answer;
    switch (result)
    {
        case ZarvProtocolMessage::RESULT_FILE_IO_ERROR:
            answer = TRANS("the file could not be written");
            break;
        case ZarvProtocolMessage::RESULT_MEMORY_ERROR:
            answer = TRANS("out of memory");
            break;
        case ZarvProtocolMessage::RESULT_WRONG_PARAMETER:
            answer = TRANS("invalid file name or position");
            break;
        case ZarvProtocolMessage::RESULT_NOT_IMPLEMENTED:
            answer = TRANS("file writing is not supported");
            break;
        default:
            // Keeps an unlisted code visible: 42 ends up as "The device answered: error 42" where
            // no translation applies.
            answer = TRANS("error $result").replace("$result", juce::String(result));
            break;
    }
    return TRANS("The device answered: $answer").replace("$answer", answer);
}

juce::String InstallUpdateComponent::getTransferFailureDetail() const
{
    // The worker writes this text while the message thread may read it, so both sides take the
    // lock and the reader gets its own copy.
    std::lock_guard<std::mutex> guard(detailLock);
    return transferFailureDetail;
}

void InstallUpdateComponent::setTransferFailureDetail(const juce::String& text)
{
    std::lock_guard<std::mutex> guard(detailLock);
    transferFailureDetail = text;
}

// Shortens a device name to the word used in a sentence. Once the prefix is removed, "Model 12"
// becomes "Model", while "88" becomes empty and the full name is used instead.
juce::String InstallUpdateComponent::getProductWord(const juce::String& deviceName)
{
    // The blank before a dropped number goes too: the word sits between two
    // blanks of the message.
    const auto word = deviceName.replace("Zarv ", "").trimCharactersAtEnd("1234567890").trimEnd();
    return word.isNotEmpty() ? word : deviceName.trim();
}

void InstallUpdateComponent::showState()
{
    UpdaterInstallComponentBase::showState();
    const int current = getState();
    startingInstallation = false;
    // An error keeps the step it interrupted, for the detail line below and for
    // getInterruptedStep; any other state forgets it.
    if (current == validatingState || current == transferringState)
        lastWorkingState = current;
    else if (current != errorState)
        lastWorkingState = -1;
    if (current == installingState)
    {
        messageLabel.setText(TRANS("Installing update. Do not power off."), juce::dontSendNotification);
        messageLine2.setText(TRANS("Screen may go black for a few seconds."), juce::dontSendNotification);
        messageLine2.setVisible(true);

        // At least one second, as a missing estimate of 0 would divide by zero in the step below.
        const int estimate = std::max(installTimeEstimateSeconds.load(), 1);
        progressBar.setProgress(0.0);
        // An estimate of 50 seconds gives a step of 0.005, so 200 ticks fill the bar.
        progressBar.setStep(static_cast<double>(1.0f / (4.0f * static_cast<float>(estimate))));
        progressBar.setBusy(false);
        // Past the estimate the wait for the instrument goes on as a busy bar.
        progressBar.setBusyOnceFull(true);
        progressBar.startTimer(progressTickMs);

        // 50 seconds plus 30 extra make 80000 ms. The product is formed in 64 bits and capped,
        // because startTimer takes an int.
        const auto timerMs = (static_cast<juce::int64>(estimate) + installTimerExtraSeconds) * 1000;
        startTimer(static_cast<int>(std::min<juce::int64>(timerMs, std::numeric_limits<int>::max())));
    }
    else
    {
        progressBar.stopTimer();
        progressBar.setBusy(false);
        progressBar.setBusyOnceFull(false);
    }
    if (current == errorState)
    {
        // A failed transfer's text keeps its line; the instrument's answer
        // goes below it.
        const auto detail = lastWorkingState == transferringState ? getTransferFailureDetail() : juce::String();
        messageLine2.setText(detail, juce::dontSendNotification);
        messageLine2.setVisible(detail.isNotEmpty());
    }
    if (current == readyState && transferCancelled)
    {
        // The cancelled pass is ending; the owner closes the panel then.
        messageLabel.setText(TRANS("Please wait"), juce::dontSendNotification);
        startButton.setVisible(false);
        cancelButton.setVisible(false);
        resized();
    }
    if (current == doneState)
    {
        // The done state can be reached before the install timer runs out.
        stopTimer();
        progressBar.stopTimer();
        messageLine2.setVisible(false);

        // Stays in place when no connected client can be asked; it is then shown in the header and
        // selects the last of the three messages below.
        juce::String versionNow = "Unknown";
        auto* client = context.getClient();
        if (client != nullptr && client->isConnected())
            versionNow = juce::String(client->getProductVersion());
        header.setCurrentVersion(versionNow);

        cancelButton.setButtonText(TRANS("Done"));
        cancelButton.setVisible(true);

        // The texts must match exactly, so "1.1" and "1.10" count as a mismatch.
        if (versionNow == getVersionToInstall())
        {
            messageLabel.setText(TRANS("Update complete!"), juce::dontSendNotification);
        }
        else if (versionNow != "Unknown")
        {
            messageLabel.setText(TRANS("Update not successful. Version mismatch detected."),
                                 juce::dontSendNotification);
        }
        else
        {
            messageLabel.setText(TRANS("Unable to confirm that update completed successfully"),
                                 juce::dontSendNotification);
            messageLine2.setText(TRANS("Please turn off the $product and turn it back on again.")
                                     .replace("$product", getProductWord(getDeviceName())),
                                 juce::dontSendNotification);
            messageLine2.setVisible(true);
        }
        // Only a confirmed update shows a full bar: beside a mismatch or an
        // unconfirmed result it would read as done, as beside any failure.
        progressBar.setProgress(versionNow == getVersionToInstall() ? 1.0 : 0.0);
        header.setVersionToInstall({});
        resized();
    }
}

void InstallUpdateComponent::timerCallback()
{
    // Makes the timer fire once. If the panel has left the installing state meanwhile, the late
    // call changes nothing.
    stopTimer();
    if (getState() == installingState)
        requestState(doneState);
}

void InstallUpdateComponent::resized()
{
    const int contentWidth = std::max(getWidth() - 300, 0);
    auto area = juce::Rectangle<int>(150, 0, contentWidth, getHeight());
    area.removeFromTop(40);
    // Each message line is as high as its text needs, one line at least.
    const int lineHeight = 20;
    messageLabel.setBounds(area.removeFromTop(messageLabel.getHeightForWidth(area.getWidth(), lineHeight)));
    area.removeFromTop(8);
    messageLine2.setBounds(area.removeFromTop(messageLine2.getHeightForWidth(area.getWidth(), lineHeight)));
    area.removeFromTop(40);
    progressBar.setBounds(area.removeFromTop(8));
    area.removeFromTop(68);
    const auto row = area.removeFromTop(25);

    // The layout depends on which buttons are visible, so a change of visibility shows its effect
    // with the next call.
    const bool both = cancelButton.isVisible() && startButton.isVisible();
    if (both)
    {
        // Two buttons of 100 and a gap of 30 take 230: in a row 500 wide they start 135 and 265
        // from its left edge.
        const int left = row.getX() + (row.getWidth() - 230) / 2;
        cancelButton.setBounds(left, row.getY(), 100, row.getHeight());
        startButton.setBounds(left + 130, row.getY(), 100, row.getHeight());
    }
    else
    {
        // At most one button is visible here, so both can take the same centred place.
        const int left = row.getX() + (row.getWidth() - 100) / 2;
        for (auto* button : { &cancelButton, &startButton })
            button->setBounds(left, row.getY(), 100, row.getHeight());
    }
}

} // namespace Calypter::Common
