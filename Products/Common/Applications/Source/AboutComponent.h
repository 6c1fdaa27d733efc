#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Calypter::Common
{

/** The content of the About box: the product image on a dark gradient with
    the copyright line and the version line underneath. Message thread only. */
class AboutComponent : public juce::Component
{
public:
    static constexpr int firstCopyrightYear = 2020;
    static constexpr const char* companyName = "Zarv Instruments";

    /** Loads the product image from the embedded resource of that name (none
        when it is missing). */
    explicit AboutComponent(const juce::String& imageResourceName);

    /** Resizes to 600 x 400 and shows the component in a modal dialog window
        titled "About <application name>" that deletes itself when closed; the
        component survives and can be shown again. Does not wait. */
    void showAboutDialog();

    /** "© <first year>-<year> <company>". */
    static juce::String getCopyrightText(int currentYear);
    /** The current year in local time (1900 when it cannot be read). */
    static int getCurrentYear();

    const juce::Image& getImage() const { return image; }
    juce::Label& getCopyrightLabel() { return copyrightLabel; }
    juce::Label& getVersionLabel() { return versionLabel; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Image image;
    juce::Label copyrightLabel;
    juce::Label versionLabel;
};

/** Loads an embedded image through the toolkit's image cache; a null image
    when the resource is missing or holds 4 bytes or fewer. */
juce::Image loadResourceImage(const juce::String& resourceName);

} // namespace Calypter::Common
