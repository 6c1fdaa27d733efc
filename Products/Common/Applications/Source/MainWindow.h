#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Calypter::Common
{

class ApplicationContext;
class ScrollBarLookAndFeel;

/** The application's only top-level window: the main component in a scrolling
    viewport, the menu bar, the command keys, tooltips (unless switched off by
    the preference "EnableTooltips") and a position and size remembered under
    the preference "MainWindow". Not resizable. Message thread only. */
class MainWindow : public juce::DocumentWindow
{
public:
    /** Tooltips that the preference "EnableTooltips" (default true) switches
        off; read at every request, so a change applies at once. */
    class HidableTooltipWindow : public juce::TooltipWindow
    {
    public:
        HidableTooltipWindow(juce::Component* parent, ApplicationContext& context);
        juce::String getTipFor(juce::Component& component) override;

    private:
        ApplicationContext& context;
    };

    /** Shows the window. Takes ownership of the content component; the menu
        model is not owned and must outlive the window. */
    MainWindow(ApplicationContext& context, const juce::String& title, juce::Component* content,
               juce::MenuBarModel* menuModel);
    ~MainWindow() override;

    void closeButtonPressed() override;
    void paint(juce::Graphics& g) override;

    /** The component shown in the viewport (the main component). */
    juce::Component* getMainComponent() const;
    juce::Viewport& getViewport() const { return *viewport; }
    HidableTooltipWindow& getTooltipWindow() { return tooltipWindow; }

    /** Moves a window whose top-left corner lies outside the user area of its
        display back into it (exposed for tests). */
    static juce::Rectangle<int> keepReachable(juce::Rectangle<int> bounds, juce::Rectangle<int> userArea,
                                              juce::BorderSize<int> frame);

private:
    ApplicationContext& context;
    HidableTooltipWindow tooltipWindow;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<ScrollBarLookAndFeel> scrollBarLookAndFeel;
};

} // namespace Calypter::Common
