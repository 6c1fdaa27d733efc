#pragma once

#include "MessageLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Calypter::Common
{

/** The panel of the updater's choosing steps: a title line, a list and a
    "Select" button in a centred column on the dark panel colour.

    Subclasses supply the list model and the title, reach the children directly
    and install the button's click action themselves. Message thread only. */
class UpdaterSelectionComponentBase : public juce::Component
{
public:
    /** Takes ownership of the model; the button starts disabled. */
    UpdaterSelectionComponentBase(std::unique_ptr<juce::ListBoxModel> listModel, const juce::String& title);
    /** Deletes the button, the title, the list and then the model. */
    ~UpdaterSelectionComponentBase() override;

    /** Tells the list its content changed, clears its selection (the model
        hears row -1 when something was selected) and repaints. Subclasses
        reload their rows first. */
    virtual void refresh();

    void paint(juce::Graphics& g) override;
    /** The column spans x 130 to width - 130; from the top: 30 space, the
        title (45), 6 space, the list (numVisibleRows x 44 + 3), 20 space and
        the button (100 x 25, or narrower with the column) flush right. A title
        that needs more than 45 grows up into the space above it, then pushes
        the rest down. Each part shrinks to what is left. */
    void resized() override;

    static constexpr int rowHeight = 44;
    static constexpr int columnInset = 130;

protected:
    std::unique_ptr<juce::ListBoxModel> model;
    juce::ListBox listBox;
    MessageLabel titleLabel;
    juce::TextButton selectButton;
    int numVisibleRows = 6;
};

} // namespace Calypter::Common
