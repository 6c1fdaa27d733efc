#pragma once

#include "DownloaderWithProgress.h"
#include "PausePoint.h"
#include "ProductVersionInfo.h"
#include "ProgressBarComponent.h"
#include "UpdaterSelectionComponentBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <thread>
#include <vector>

namespace Calypter::Common
{

class ApplicationContext;

/** The panel on which the user picks the system version to install: the
    versions of the product version list (fetched once, at construction)
    followed by "Previously saved file".

    Select downloads the chosen version's image (DownloaderWithProgress) or,
    on "Previously saved file", loads a saved image chosen in the file dialog
    (FileDialogs); either way imageReady follows with the image in getData.
    Save downloads the chosen version into a folder instead: the file is named
    after the last segment of the address's path (or the download title and
    ".zip" when that is no plain file name) and replaces an existing file
    through a temporary file, so a failed save leaves no partial file.
    "LastUsedFolder" is the dialogs' start folder while it exists (else the
    Documents folder, else the home folder) and is set by a load.
    While the panel waits for its device (setWaitingForDevice), the title
    reads "Waiting for device...", a busy bar moves under the list and Select
    stays disabled: what it would fetch has no device to go to yet. Save
    needs no device.

    Message thread only, except the two workers (the version list and the
    download). The destructor stops both (at most 3000 ms each). */
class VersionSelectionDownloaderComponent : public UpdaterSelectionComponentBase,
                                            public DownloaderWithProgress,
                                            public juce::AsyncUpdater
{
public:
    class VersionModel;
    class VersionRowComponent;

    /** The context and the main component (to which message boxes are
        attached) must outlive the panel; the model is owned from here on. */
    VersionSelectionDownloaderComponent(ApplicationContext& context, juce::Component& mainComponent,
                                        std::unique_ptr<VersionModel> listModel, const juce::String& title,
                                        const juce::String& versionListUrl, const juce::String& rootTag,
                                        const juce::String& entryTag);
    ~VersionSelectionDownloaderComponent() override;

    /** The image in getData is complete and is to be installed. */
    virtual void imageReady() = 0;
    /** The title for the version list's state (ProductVersionInfo::State). */
    virtual juce::String showStatus(int state) = 0;

    /** Shows the status as title, then the base's refresh. */
    void refresh() override;
    /** Whether the device the versions are for has yet to answer; Select
        follows the chosen row only while it has answered. */
    void setWaitingForDevice(bool waiting);
    bool isWaitingForDevice() const { return waitingForDevice; }
    /** Whether a saved image is being read. */
    bool isOpeningImage() const { return openingImage; }
    /** The next read of a saved image holds at the pause before it reads. */
    void setOpenPause(std::shared_ptr<PausePoint> pause) { openPause = std::move(pause); }
    void resized() override;
    void handleAsyncUpdate() override;
    void downloadFinished() override;

    /** The Select and Save buttons' flows. */
    void selectVersion();
    void saveVersion();

    /** The file name a download of address is saved under. */
    static juce::String getSavedFileName(const juce::String& address, const juce::String& downloadTitle);
    /** "product version" with every "Zarv " removed from the product. */
    static juce::String getDownloadTitle(const ProductVersionInfo::VersionEntry& entry);
    /** The translated text of the extra row. */
    static juce::String getPreviouslySavedFileText();
    /** Whether Save can fetch the entry: a version with an address. */
    static bool canSave(const ProductVersionInfo::VersionEntry& entry);

    ProductVersionInfo& getVersionInfo() { return *versionInfo; }
    VersionModel& getVersionModel() { return versionModel; }
    juce::ListBox& getListBox() { return listBox; }
    juce::Label& getTitleLabel() { return titleLabel; }
    juce::TextButton& getSelectButton() { return selectButton; }
    juce::TextButton& getBackButton() { return backButton; }
    juce::TextButton& getSaveButton() { return saveButton; }
    ProgressBarComponent& getBusyBar() { return busyBar; }
    const juce::File& getSaveFolder() const { return saveFolder; }

protected:
    ApplicationContext& context;
    juce::Component& mainComponent;
    juce::TextButton backButton;
    juce::TextButton saveButton;

private:
    juce::File getStartFolder() const;
    juce::String getTitleText();
    void updateSelectButton();
    /** The busy bar moves while the device is awaited or an image is read. */
    void updateBusyBar();
    /** Reads the saved image on the opener thread. */
    void startOpening(const juce::File& file);
    /** Message thread: the read of file ended with the image's bytes. */
    void imageOpened(const juce::File& file, std::shared_ptr<juce::MemoryBlock> image, bool loaded);
    void saveImage();

    VersionModel& versionModel;
    ProgressBarComponent busyBar;
    bool waitingForDevice = false;
    bool openingImage = false;
    std::shared_ptr<PausePoint> openPause;
    std::thread opener;
    juce::File saveFolder;
    std::unique_ptr<ProductVersionInfo> versionInfo;
    // Copied by the opener to post its result (made here, on the message thread).
    const juce::Component::SafePointer<VersionSelectionDownloaderComponent> self { this };
};

/** The rows of the version list: the product's versions, then "Previously
    saved file". */
class VersionSelectionDownloaderComponent::VersionModel : public juce::ListBoxModel
{
public:
    VersionModel() = default;

    /** The rows become the versions followed by the "Previously saved file" row. */
    void setVersions(const std::vector<ProductVersionInfo::VersionEntry>& versions);
    /** The row title of an entry: its version. */
    virtual juce::String getRowTitle(const ProductVersionInfo::VersionEntry& entry) const;

    const std::vector<ProductVersionInfo::VersionEntry>& getItems() const { return items; }
    /** The entry of the row chosen last (empty texts for none). */
    const ProductVersionInfo::VersionEntry& getSelected() const { return selected; }
    /** The entry of a row, or an entry of empty texts outside the rows. */
    ProductVersionInfo::VersionEntry getEntry(int row) const;

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    juce::Component* refreshComponentForRow(int row, bool isRowSelected, juce::Component* existing) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
    void selectedRowsChanged(int lastRowSelected) override;

private:
    friend class VersionSelectionDownloaderComponent;

    std::vector<ProductVersionInfo::VersionEntry> items;
    ProductVersionInfo::VersionEntry selected;
    VersionSelectionDownloaderComponent* owner = nullptr;
};

/** One row: the version and, when the entry has one, a "Release notes" link. */
class VersionSelectionDownloaderComponent::VersionRowComponent : public juce::Component
{
public:
    VersionRowComponent(VersionModel& model, int row);

    /** Shows the row's entry; on a selected row the link is drawn in white,
        readable on the accent colour. */
    void update(int row, bool selected = false);
    void resized() override;

    juce::Label& getTitle() { return title; }
    juce::HyperlinkButton& getLink() { return link; }
    int getRow() const { return row; }

private:
    /** Opens its address through the URL opener, https addresses only. */
    class ReleaseNotesLink : public juce::HyperlinkButton
    {
    public:
        using juce::HyperlinkButton::HyperlinkButton;
        void clicked() override;
    };

    VersionModel& model;
    int row;
    juce::Label title;
    ReleaseNotesLink link;
    int linkWidth;
};

} // namespace Calypter::Common
