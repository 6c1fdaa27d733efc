/*
 * Drives the panel on which a version is chosen and then fetched, saved or read from disk. The
 * version list worker ends in an async update that calls refresh; a click on a row reaches the
 * model, which keeps a copy of the entry and has its owner set the buttons. Select and Save share
 * one download, and saveFolder tells downloadFinished which of them began it; a saved file is read
 * on the opener thread instead. Workers hand their results to the message thread, where the flags,
 * title, busy bar and buttons are changed together.
 */
#include "VersionSelectionDownloaderComponent.h"

#include "ApplicationBase.h"
#include "ApplicationContext.h"
#include "CancellableWebRequest.h"
#include "CommonLookAndFeel.h"
#include "Platform/FileDialogs.h"
#include "Platform/UrlOpener.h"
#include "UpdateImageFile.h"
#include "WebAddresses.h"

#include <cmath>
#include <utility>

namespace Calypter::Common
{
namespace
{

// Size of the output stream's buffer; what is still in it reaches the disk at the flush in
// saveImage.
constexpr size_t saveBufferBytes = 16384;
constexpr int busyBarTickMs = 250;

void showBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
             juce::Component& associated)
{
    juce::AlertWindow::showMessageBoxAsync(icon, title, message, {}, &associated,
                                           ApplicationBase::focusMainWindowWhenClosed());
}

} // namespace

//==============================================================================
VersionSelectionDownloaderComponent::VersionSelectionDownloaderComponent(
    ApplicationContext& appContext, juce::Component& main, std::unique_ptr<VersionModel> listModel,
    const juce::String& title, const juce::String& versionListUrl, const juce::String& rootTag,
    const juce::String& entryTag)
    : UpdaterSelectionComponentBase(std::move(listModel), title),
      context(appContext),
      mainComponent(main),
      backButton(TRANS("Back")),
      saveButton(TRANS("Save")),
      versionModel(static_cast<VersionModel&>(*model))
{
    // The cast behind versionModel holds because the constructor accepts only a VersionModel. The
    // base owns the object, so the reference stays valid for the whole life of this class's
    // members.
    versionModel.owner = this;

    versionInfo = std::make_unique<ProductVersionInfo>(versionListUrl, rootTag, entryTag);
    // Set before the thread starts, since a quick worker could finish before a later assignment.
    // triggerAsyncUpdate only posts, so the refresh runs on the message thread whichever thread
    // calls this.
    versionInfo->onFinished = [this](bool) { triggerAsyncUpdate(); };
    versionInfo->startThread();

    addChildComponent(busyBar);
    addAndMakeVisible(backButton);
    // Like Select, Save waits for a chosen version.
    saveButton.setEnabled(false);
    addAndMakeVisible(saveButton);
    saveButton.onClick = [this] { saveVersion(); };
    selectButton.onClick = [this] { selectVersion(); };
}

VersionSelectionDownloaderComponent::~VersionSelectionDownloaderComponent()
{
    // The read touches nothing of the panel; its posted result finds it gone.
    if (opener.joinable())
        opener.join();
    // The workers stop before cancelPendingUpdate runs. In the other order, a list that finished
    // in between could trigger a new update for a panel that is being destroyed.
    versionInfo->stopThread(webRequestThreadStopTimeoutMs);
    stopDownloadThread(webRequestThreadStopTimeoutMs);
    versionInfo.reset();
    cancelPendingUpdate();
}

// This text is also the mark of the extra row: setVersions stores it as the row's version, and
// selectVersion, canSave and the row component recognise the row by comparing with it. The
// comparisons hold only while the translation stays the same between them.
juce::String VersionSelectionDownloaderComponent::getPreviouslySavedFileText()
{
    return TRANS("Previously saved file");
}

juce::String VersionSelectionDownloaderComponent::getTitleText()
{
    // Reading an image takes precedence over waiting for the device, and both hide the version
    // list's own status until they end.
    if (openingImage)
        return TRANS("Opening saved file...");
    return waitingForDevice ? TRANS("Waiting for device...") : showStatus(versionInfo->getState());
}

// Ends with no version chosen: the model's copy of the entry becomes empty, which turns Select and
// Save off until a row is picked again.
void VersionSelectionDownloaderComponent::refresh()
{
    titleLabel.setText(getTitleText(), juce::dontSendNotification);
    UpdaterSelectionComponentBase::refresh();
    // The list reports a cleared selection only when a row was selected.
    versionModel.selectedRowsChanged(-1);
}

void VersionSelectionDownloaderComponent::setWaitingForDevice(bool waiting)
{
    waitingForDevice = waiting;
    titleLabel.setText(getTitleText(), juce::dontSendNotification);
    updateBusyBar();
    updateSelectButton();
}

void VersionSelectionDownloaderComponent::updateBusyBar()
{
    // Two causes share one bar. If the panel starts to wait for its device while an image is being
    // read, busy stays true and the sweep goes on without a restart; the bar goes away only when
    // both have ended. The bar's own visibility serves as the memory of the last state.
    const bool busy = waitingForDevice || openingImage;
    if (busy == busyBar.isVisible())
        return;
    busyBar.setBusy(busy);
    busyBar.setStep(ProgressBarComponent::busySweepStep);
    busyBar.setProgress(0.0);
    if (busy)
        busyBar.startTimer(busyBarTickMs);
    else
        busyBar.stopTimer();
    busyBar.setVisible(busy);
}

void VersionSelectionDownloaderComponent::updateSelectButton()
{
    // A row chosen while the device was awaited counts once it has answered;
    // while an image is read, nothing else is chosen.
    selectButton.setEnabled(! waitingForDevice && ! openingImage && versionModel.getSelected().version.isNotEmpty());
    saveButton.setEnabled(! openingImage && canSave(versionModel.getSelected()));
    // Locks the rows during a read, so the entry chosen at its start is still the chosen one when
    // it ends.
    listBox.setEnabled(! openingImage);
}

void VersionSelectionDownloaderComponent::handleAsyncUpdate()
{
    refresh();
}

void VersionSelectionDownloaderComponent::resized()
{
    UpdaterSelectionComponentBase::resized();
    const auto list = listBox.getBounds();
    // Repeats the base's position for Select, 20 below the list, to put all three buttons on one
    // line. In a column 400 wide, Back takes 0 to 100, the right 100 is kept free for Select, and
    // Save is centred in the 200 between them, at 150 to 250. Changing the base's spacing means
    // changing this line too.
    const auto row = juce::Rectangle<int>(list.getX(), list.getBottom() + 20, list.getWidth(), 25);
    auto area = row;
    backButton.setBounds(area.removeFromLeft(juce::jmin(100, area.getWidth())));
    area.removeFromRight(juce::jmin(100, area.getWidth()));
    saveButton.setBounds(area.withSizeKeepingCentre(juce::jmin(100, area.getWidth()), area.getHeight()));
    // In the middle of the space between the list and the buttons.
    busyBar.setBounds(list.getX(), list.getBottom() + 6, list.getWidth(), 8);
}

juce::String VersionSelectionDownloaderComponent::getDownloadTitle(const ProductVersionInfo::VersionEntry& entry)
{
    return entry.product.replace("Zarv ", "") + " " + entry.version;
}

juce::String VersionSelectionDownloaderComponent::getSavedFileName(const juce::String& address,
                                                                   const juce::String& downloadTitle)
{
    // Query and fragment go first, since a slash inside them would otherwise be taken for the last
    // one of the path. For a path /img/a%20b.zip?x=1/2 this leaves /img/a%20b.zip, whose last
    // segment decodes to "a b.zip". An address with a host but no path gives an empty name and so
    // falls back to the title.
    auto path = address.upToFirstOccurrenceOf("#", false, false).upToFirstOccurrenceOf("?", false, false);
    // Past the scheme and host, if any.
    if (const int scheme = path.indexOf("://"); scheme >= 0)
    {
        const int pathStart = path.indexOfChar(scheme + 3, '/');
        path = pathStart >= 0 ? path.substring(pathStart) : juce::String();
    }
    const auto segment = path.fromLastOccurrenceOf("/", false, false);
    // A NUL would end the decoded text early: such a name is refused whole.
    const auto name = segment.containsIgnoreCase("%00") ? juce::String() : juce::URL::removeEscapeChars(segment);
    // Tested after decoding, because an escaped name can turn into something else: %2e%2e becomes
    // ".." and a%2Fb becomes "a/b", and both are refused in favour of the title.
    if (name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf("/\\"))
        return name;
    // The title comes from the downloaded list too: no separators.
    return downloadTitle.removeCharacters("/\\") + ".zip";
}

bool VersionSelectionDownloaderComponent::canSave(const ProductVersionInfo::VersionEntry& entry)
{
    return entry.url.isNotEmpty() && entry.version != getPreviouslySavedFileText();
}

juce::File VersionSelectionDownloaderComponent::getStartFolder() const
{
    const auto* settings = context.getUserSettings();
    // Empty without settings or without a stored folder. The isAbsolutePath test then has to come
    // before the File is built, as juce::File expects an absolute path.
    const auto lastUsed = settings != nullptr ? settings->getValue(ApplicationContext::lastUsedFolderKey) : juce::String();
    // A dialog opened on a folder that does not exist offers a name it cannot
    // open: only folders that exist are used.
    if (juce::File::isAbsolutePath(lastUsed) && juce::File(lastUsed).isDirectory())
        return juce::File(lastUsed);
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    if (documents.isDirectory())
        return documents;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory);
}

void VersionSelectionDownloaderComponent::selectVersion()
{
    const auto& selected = versionModel.getSelected();
    // Repeats the button's conditions, since this method is public and can be called without a
    // click.
    if (selected.version.isEmpty() || waitingForDevice)
        return;
    if (selected.version != getPreviouslySavedFileText())
    {
        if (selected.url.isEmpty())
            return;
        // Marks the download as one to install. A folder left from an earlier Save would make
        // downloadFinished write the image to disk instead.
        saveFolder = juce::File();
        startDownload(*this, getDownloadTitle(selected), selected.url);
        return;
    }

    const auto chosen = FileDialogs::getInstance().chooseFileToOpen(TRANS("Choose Previously Saved File"),
                                                                    getStartFolder(), "*.zip");
    // openingImage is tested after the dialog closes, so a read begun while it was open is not
    // followed by a second one.
    if (! chosen.has_value() || openingImage)
        return;
    startOpening(*chosen);
}

void VersionSelectionDownloaderComponent::startOpening(const juce::File& file)
{
    // The last read has posted its result already: only one runs at a time.
    if (opener.joinable())
        opener.join();
    // Set before the three calls below, which all read it to choose the title, the bar and the
    // buttons.
    openingImage = true;
    titleLabel.setText(getTitleText(), juce::dontSendNotification);
    updateBusyBar();
    updateSelectButton();
    // Assigning to a thread that is still joinable would end the program, hence the join above.
    // The worker gets copies of everything it needs and never uses the panel itself: it only
    // passes on the weak pointer, which is tested on the message thread, where the panel is also
    // deleted. The pause is taken out of openPause, so it holds this one read and not the next.
    // The image is shared to spare a copy of its bytes.
    opener = std::thread([file, pause = std::exchange(openPause, nullptr), panel = self] {
        if (pause != nullptr)
            pause->hold();
        auto image = std::make_shared<juce::MemoryBlock>();
        const bool loaded = UpdateImageFile::load(file, *image);
        juce::MessageManager::callAsync([file, image, loaded, panel] {
            if (panel != nullptr)
                panel->imageOpened(file, image, loaded);
        });
    });
}

void VersionSelectionDownloaderComponent::imageOpened(const juce::File& file, std::shared_ptr<juce::MemoryBlock> image,
                                                      bool loaded)
{
    openingImage = false;
    titleLabel.setText(getTitleText(), juce::dontSendNotification);
    updateBusyBar();
    updateSelectButton();
    // Swapped in rather than copied, and before imageReady, which expects the image in getData.
    // This happens for a failed load too, so the data held before is replaced either way.
    replaceData().swapWith(*image);
    if (loaded)
    {
        // Only a load that succeeded moves the dialogs' start folder.
        if (auto* settings = context.getUserSettings())
            settings->setValue(ApplicationContext::lastUsedFolderKey, file.getParentDirectory().getFullPathName());
        imageReady();
        return;
    }
    showBox(juce::MessageBoxIconType::WarningIcon, TRANS("Load File Failed"),
            TRANS("Unable to load from file") + " " + file.getFullPathName(), mainComponent);
}

void VersionSelectionDownloaderComponent::saveVersion()
{
    if (! canSave(versionModel.getSelected()))
        return;
    const auto chosen = FileDialogs::getInstance().chooseFolder(TRANS("Choose Folder To Save Image"), getStartFolder());
    if (! chosen.has_value())
        return;
    // Read again after the dialog: a version list that finishes meanwhile calls refresh, which
    // empties the selection. The second canSave then ends the save, and saveFolder keeps its
    // former value.
    const auto& selected = versionModel.getSelected();
    if (! canSave(selected))
        return;
    saveFolder = *chosen;
    startDownload(*this, getDownloadTitle(selected), selected.url);
}

void VersionSelectionDownloaderComponent::downloadFinished()
{
    // An empty folder means that Select began the download; a set one means Save did.
    if (saveFolder == juce::File())
    {
        imageReady();
        return;
    }
    saveImage();
}

void VersionSelectionDownloaderComponent::saveImage()
{
    const auto& selected = versionModel.getSelected();
    const auto target = saveFolder.getChildFile(getSavedFileName(selected.url, getDownloadTitle(selected)));
    const auto image = getData();

    // Written beside the target and renamed over it only when complete.
    bool saved = false;
    // The folder may have gone since it was chosen; saved then stays false and the failure box
    // appears.
    if (saveFolder.isDirectory())
    {
        juce::TemporaryFile temporary(target);
        {
            // The inner scope closes the stream before the rename, since Windows does not replace
            // or move a file that is held open this way.
            juce::FileOutputStream out(temporary.getFile(), saveBufferBytes);
            saved = out.openedOk() && out.write(image->getData(), image->getSize());
            // A write can succeed into the buffer alone, so a full disk may show only at the
            // flush. The status is therefore read after it, and the rename below is skipped unless
            // every step before it worked.
            out.flush();
            saved = saved && out.getStatus().wasOk();
        }
        saved = saved && temporary.overwriteTargetFileWithTemporary();
    }

    if (saved)
        showBox(juce::MessageBoxIconType::InfoIcon, TRANS("File Saved"),
                TRANS("File saved at") + " " + target.getFullPathName(), mainComponent);
    else
        showBox(juce::MessageBoxIconType::WarningIcon, TRANS("Save File Failed"),
                TRANS("Unable to save file at") + " " + target.getFullPathName(), mainComponent);
}

//==============================================================================
void VersionSelectionDownloaderComponent::VersionModel::setVersions(
    const std::vector<ProductVersionInfo::VersionEntry>& versions)
{
    // Changes the rows only: the list box learns of them at its next updateContent, and the
    // selected entry is a copy that stays until selectedRowsChanged. With no versions there is
    // still one row. The added entry has no address, so it cannot be saved or downloaded.
    items = versions;
    ProductVersionInfo::VersionEntry saved;
    saved.version = getPreviouslySavedFileText();
    items.push_back(saved);
}

juce::String VersionSelectionDownloaderComponent::VersionModel::getRowTitle(
    const ProductVersionInfo::VersionEntry& entry) const
{
    return entry.version;
}

ProductVersionInfo::VersionEntry VersionSelectionDownloaderComponent::VersionModel::getEntry(int row) const
{
    if (row < 0 || row >= static_cast<int>(items.size()))
        return {};
    return items[static_cast<size_t>(row)];
}

int VersionSelectionDownloaderComponent::VersionModel::getNumRows()
{
    return static_cast<int>(items.size());
}

void VersionSelectionDownloaderComponent::VersionModel::paintListBoxItem(int row, juce::Graphics& g, int width,
                                                                         int height, bool rowIsSelected)
{
    // A list box may paint row numbers past the last entry, which get no background here. The
    // version text and the link are drawn by the row component.
    if (row >= static_cast<int>(items.size()) || owner == nullptr)
        return;
    if (auto* lookAndFeel = dynamic_cast<CommonLookAndFeel*>(&owner->getLookAndFeel()))
        lookAndFeel->drawListRowBackground(g, row, width, height, rowIsSelected);
}

juce::Component* VersionSelectionDownloaderComponent::VersionModel::refreshComponentForRow(int row, bool selected,
                                                                                           juce::Component* existing)
{
    if (auto* rowComponent = dynamic_cast<VersionRowComponent*>(existing))
    {
        // The list hands back its components as it scrolls, so one made for row 2 may now have to
        // show row 9.
        rowComponent->update(row, selected);
        return rowComponent;
    }
    // Ownership of existing came with the call: a component that is not returned has to be deleted
    // here, and deleting nullptr does nothing. The list owns the one returned.
    delete existing;
    auto* rowComponent = new VersionRowComponent(*this, row);
    rowComponent->update(row, selected);
    return rowComponent;
}

void VersionSelectionDownloaderComponent::VersionModel::listBoxItemDoubleClicked(int, const juce::MouseEvent&)
{
    // Posted; a disabled button ignores it.
    if (owner != nullptr)
        owner->selectButton.triggerClick();
}

void VersionSelectionDownloaderComponent::VersionModel::selectedRowsChanged(int lastRowSelected)
{
    // Stored before the owner is called, because updateSelectButton reads it through getSelected.
    // Row -1, for a cleared selection, gives an entry of empty texts.
    selected = getEntry(lastRowSelected);
    if (owner == nullptr)
        return;
    // Outside the rows (a cleared selection) nothing is chosen: neither
    // button has anything to fetch.
    owner->updateSelectButton();
}

//==============================================================================
void VersionSelectionDownloaderComponent::VersionRowComponent::ReleaseNotesLink::clicked()
{
    // The address comes from the downloaded list.
    const auto address = getURL().toString(true);
    // Replaces the base class's handling, which would launch the address itself; an address that
    // fails the test does nothing.
    if (WebAddresses::isAllowedListedAddress(address))
        UrlOpener::getInstance().open(address);
}

VersionSelectionDownloaderComponent::VersionRowComponent::VersionRowComponent(VersionModel& rowModel, int rowIndex)
    : model(rowModel), row(rowIndex), title("Title", "Title"), link(TRANS("Release notes"), juce::URL())
{
    const auto linkFont = CommonLookAndFeel::getApplicationFont(14.0f);
    title.setFont(CommonLookAndFeel::getApplicationFont(19.0f));
    title.setInterceptsMouseClicks(false, false);
    link.setFont(linkFont, false, juce::Justification::centredLeft);
    // Rounded up so the text is not cut, plus 20 of room: a text 83.4 wide gives 84 + 20 = 104.
    linkWidth = static_cast<int>(std::ceil(linkFont.getStringWidthFloat(link.getButtonText()))) + 20;
    // Clicks on the row and its title fall through to the list, which selects the row; the second
    // argument keeps the link clickable.
    setInterceptsMouseClicks(false, true);
    addAndMakeVisible(title);
    addChildComponent(link);
    update(rowIndex);
}

void VersionSelectionDownloaderComponent::VersionRowComponent::update(int rowIndex, bool selected)
{
    // Sets every part anew, as the component may have shown another row before. Without
    // removeColour, a link reused from a selected row would stay white. A row past the end gives
    // empty texts, so the title is blank and the link hidden.
    row = rowIndex;
    if (selected)
        link.setColour(juce::HyperlinkButton::textColourId, juce::Colours::white);
    else
        link.removeColour(juce::HyperlinkButton::textColourId);
    const auto entry = model.getEntry(row);
    title.setText(model.getRowTitle(entry), juce::dontSendNotification);
    link.setVisible(entry.version != getPreviouslySavedFileText() && entry.releaseNotesUrl.isNotEmpty()
                    && WebAddresses::isAllowedListedAddress(entry.releaseNotesUrl));
    link.setURL(juce::URL(entry.releaseNotesUrl));
}

void VersionSelectionDownloaderComponent::VersionRowComponent::resized()
{
    auto area = getLocalBounds();
    // The link's width is reserved even while it is hidden, so titles are equally wide in all
    // rows. In a row 500 wide with a link of 104, the title gets 60 percent of the remaining 396,
    // which is 237.
    link.setBounds(area.removeFromRight(juce::jmin(linkWidth, area.getWidth())));
    title.setBounds(area.removeFromLeft(static_cast<int>(area.getWidth() * 0.6)));
}

} // namespace Calypter::Common
