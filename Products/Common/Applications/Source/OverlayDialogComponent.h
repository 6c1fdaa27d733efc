#pragma once

#include "CachedGlyphLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Calypter::Common
{

/** The framework's in-window modal dialog: covers its parent, dims it and
    draws a panel of the size the subclass sets in the middle, with an optional
    title row at the top of the panel.

    Showing an overlay ends the modal state of every overlay already showing
    (result 0; they stay in their parents). The result of a showing reaches the
    caller only through the callback given to showModal. The overlay is never
    deleted by the toolkit: its creator owns it, and it can be shown again after
    dismiss. Message thread only. */
class OverlayDialogComponent : public juce::Component
{
public:
    /** The component name through which overlays find each other. */
    static constexpr const char* componentName = "OverlayDialog";

    static constexpr int bottomMargin = 16;
    static constexpr int horizontalMargin = 16;
    static constexpr int maxTitleRowHeight = 38;

    /** An empty title makes no title label. */
    OverlayDialogComponent(const juce::String& title, const juce::Font& titleFont,
                           juce::Justification titleJustification);
    ~OverlayDialogComponent() override;

    /** Shows the overlay over parent, front-most and modal. Give the overlay
        bounds that cover the parent first. callback (owned by the toolkit from
        here on; may be nullptr) receives the result of dismiss. */
    void showModal(juce::Component& parent, juce::ModalComponentManager::Callback* callback);

    /** Leaves the modal state with result (when modal; the callback then runs
        asynchronously) and leaves the parent (when it has one). */
    void dismiss(int result);

    /** Whether the overlay is one of the active modal components. */
    bool isShowingModally() const;

    juce::Rectangle<int> getPanelBounds() const { return panelBounds; }
    /** The title row as laid out last (height 0 when the panel is too low). */
    juce::Rectangle<int> getTitleRowBounds() const { return titleRowBounds; }
    CachedGlyphLabel* getTitleLabel() const { return titleLabel.get(); }
    juce::Component* getTitleBarComponent() const { return titleBarComponent.get(); }

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    /** Lays out the panel and the title row; subclasses call it first. */
    void resized() override;

protected:
    /** The panel's size; set before the overlay is shown. */
    void setPanelSize(int width, int height);
    /** A component at the right end of the title row (for example a close
        button); takes ownership. */
    void setTitleBarComponent(std::unique_ptr<juce::Component> component);
    void setCloseOnEscape(bool shouldClose) { closeOnEscape = shouldClose; }
    void setCloseOnClick(bool shouldClose) { closeOnClick = shouldClose; }

private:
    juce::Rectangle<int> panelBounds;
    juce::Rectangle<int> titleRowBounds;
    std::unique_ptr<CachedGlyphLabel> titleLabel;
    std::unique_ptr<juce::Component> titleBarComponent;
    bool closeOnEscape = false;
    bool closeOnClick = false;
};

} // namespace Calypter::Common
