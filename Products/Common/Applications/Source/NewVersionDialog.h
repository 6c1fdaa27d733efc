#pragma once

#include "CachedGlyphLabel.h"
#include "OverlayDialogComponent.h"

namespace Calypter::Common
{

class ApplicationContext;

/** Tells the user that a newer version of the application is available and
    offers to open its download address.

    Update (result 1) opens the address in the browser (only an address that
    WebAddresses::isAllowedListedAddress accepts) and clears
    "DontAskAgainForUpdateToVersion"; Not Now (result 0, also when another
    overlay takes the modal state) stores the version there when "Don't ask me
    again" is ticked and clears it otherwise. The automatic self-update check
    then skips exactly that version.

    Created once by its owner, which lays it out and keeps it; shown again for
    every newer version. Message thread only. */
class NewVersionDialog : public OverlayDialogComponent
{
public:
    static constexpr int panelWidth = 480;
    static constexpr int panelHeight = 180;

    /** The context must outlive the dialog. */
    NewVersionDialog(ApplicationContext& context, const juce::String& title, const juce::Font& titleFont,
                     juce::Justification titleJustification);
    ~NewVersionDialog() override;

    /** Sets the message for the version and shows the dialog modally over
        parent (give the dialog its bounds first). */
    void setVersionText(juce::Component& parent, const juce::String& version, const juce::String& downloadUrl);

    /** Acts on the answer for the version and address of a showing. */
    void close(int result, const juce::String& version, const juce::String& downloadUrl);

    void resized() override;

    CachedGlyphLabel& getMessageLabel() { return messageLabel; }
    CachedGlyphLabel& getSecondLabel() { return secondLabel; }
    juce::ToggleButton& getDontAskToggle() { return dontAskToggle; }
    juce::TextButton& getUpdateButton() { return updateButton; }
    juce::TextButton& getNotNowButton() { return notNowButton; }

private:
    ApplicationContext& context;
    CachedGlyphLabel messageLabel;
    CachedGlyphLabel secondLabel;
    juce::ToggleButton dontAskToggle;
    juce::TextButton updateButton;
    juce::TextButton notNowButton;
};

} // namespace Calypter::Common
