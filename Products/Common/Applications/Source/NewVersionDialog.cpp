/*
 * Fills an overlay panel with a message about a version, a tick box and two buttons, and turns the
 * answer into an opened address and a stored preference. setVersionText writes the message and
 * shows the overlay; a button calls dismiss with 1 or 0, and that result comes back through the
 * modal callback to close. The version and address travel inside the callback, not in the dialog's
 * fields, so each showing is answered with its own pair.
 */
#include "NewVersionDialog.h"

#include "ApplicationContext.h"
#include "CommonLookAndFeel.h"
#include "Platform/UrlOpener.h"
#include "WebAddresses.h"

namespace Calypter::Common
{

NewVersionDialog::NewVersionDialog(ApplicationContext& appContext, const juce::String& title,
                                   const juce::Font& titleFont, juce::Justification titleJustification)
    : OverlayDialogComponent(title, titleFont, titleJustification),
      context(appContext),
      messageLabel("new version", CommonLookAndFeel::getApplicationFont(13.0f), juce::Justification::centredLeft),
      secondLabel(TRANS("Press Update to begin download."), CommonLookAndFeel::getApplicationFont(13.0f),
                  juce::Justification::centredLeft),
      dontAskToggle(TRANS("Don't ask me again")),
      updateButton(TRANS("Update")),
      notNowButton(TRANS("Not Now"))
{
    for (juce::Component* child : std::initializer_list<juce::Component*>{ &messageLabel, &secondLabel, &dontAskToggle,
                                                                          &updateButton, &notNowButton })
        addAndMakeVisible(child);
    for (juce::Button* button : std::initializer_list<juce::Button*>{ &dontAskToggle, &updateButton, &notNowButton })
        button->setWantsKeyboardFocus(false);
    updateButton.onClick = [this] { dismiss(1); };
    notNowButton.onClick = [this] { dismiss(0); };
    // Runs this class's resized at once, so the labels and buttons it places must exist by now.
    setPanelSize(panelWidth, panelHeight);
}

NewVersionDialog::~NewVersionDialog() = default;

void NewVersionDialog::setVersionText(juce::Component& parent, const juce::String& version,
                                      const juce::String& downloadUrl)
{
    // The placeholders are filled in after translation, so a translation may put them in another
    // order.
    messageLabel.setText(TRANS("Version %VERSION% of %APPNAME% is now available.")
                             .replace("%VERSION%", version)
                             .replace("%APPNAME%", context.getName()),
                         juce::dontSendNotification);

    // The callback runs later, from the message loop; if the dialog has been deleted by then, the
    // pointer is null and the answer is dropped.
    juce::Component::SafePointer<NewVersionDialog> dialog(this);
    showModal(parent, juce::ModalCallbackFunction::create([dialog, version, downloadUrl](int result) {
                  if (dialog != nullptr)
                      dialog->close(result, version, downloadUrl);
              }));
}

void NewVersionDialog::close(int result, const juce::String& version, const juce::String& downloadUrl)
{
    auto* settings = context.getUserSettings();
    if (result == 1)
    {
        // The address comes from the downloaded feed.
        if (WebAddresses::isAllowedListedAddress(downloadUrl))
            UrlOpener::getInstance().open(downloadUrl);
        if (settings != nullptr)
            settings->setValue(ApplicationContext::dontAskAgainForUpdateToVersionKey, juce::String());
        return;
    }
    // With version 2.1.0 and the box ticked, "2.1.0" is stored; unticked, a version stored earlier
    // is cleared. Without user settings nothing is remembered.
    if (settings != nullptr)
        settings->setValue(ApplicationContext::dontAskAgainForUpdateToVersionKey,
                           dontAskToggle.getToggleState() ? version : juce::String());
}

void NewVersionDialog::resized()
{
    OverlayDialogComponent::resized();

    const auto panel = getPanelBounds();
    const int columnX = panel.getX() + horizontalMargin + 10;
    const int columnWidth = juce::jmax(panel.getWidth() - 2 * horizontalMargin - 20, 0);
    const int top = getTitleRowBounds().getBottom();
    const int bottom = juce::jmax(top, panel.getBottom() - bottomMargin);
    // In the 480 by 180 panel the column is 428 wide and 126 high, below a title row of 38. The
    // rows and gaps below add up to 121, so 5 pixels stay free; a new row needs a higher panel.
    // removeFromTop takes no more than is left, so rows that do not fit shrink to nothing.
    juce::Rectangle<int> area(columnX, top, columnWidth, bottom - top);

    area.removeFromTop(15);
    messageLabel.setBounds(area.removeFromTop(15));
    area.removeFromTop(3);
    secondLabel.setBounds(area.removeFromTop(15));
    area.removeFromTop(13);
    dontAskToggle.setBounds(area.removeFromTop(15));
    area.removeFromTop(25);
    const auto buttonRow = area.removeFromTop(20);
    // The buttons lie on either side of the centre, each 85 wide and 10 away from it.
    const int centreX = columnX + columnWidth / 2;
    notNowButton.setBounds(centreX - 95, buttonRow.getY(), 85, buttonRow.getHeight());
    updateButton.setBounds(centreX + 10, buttonRow.getY(), 85, buttonRow.getHeight());
}

} // namespace Calypter::Common
