/*
 * Builds and lays out the shared frame of the updater's choosing panels: a title, a list fed by a
 * model the panel owns, and a Select button. The model member is declared ahead of the list box,
 * which keeps only a plain pointer to it, and the destructor cuts that link first. A subclass
 * reloads its rows and then calls refresh, which leaves no row selected.
 */
#include "UpdaterSelectionComponentBase.h"

#include "CommonLookAndFeel.h"

#include <algorithm>

namespace Calypter::Common
{

UpdaterSelectionComponentBase::UpdaterSelectionComponentBase(std::unique_ptr<juce::ListBoxModel> listModel,
                                                             const juce::String& title)
    : model(std::move(listModel)),
      listBox("List", model.get()),
      titleLabel("Title", title),
      selectButton(TRANS("Select"))
{
    listBox.setRowHeight(rowHeight);
    listBox.setOutlineThickness(1);
    addAndMakeVisible(listBox);

    // A label's usual border: one line sits where it always has.
    titleLabel.setBorderSize(juce::BorderSize<int>(1, 5, 1, 5));
    titleLabel.setFont(CommonLookAndFeel::getApplicationFont(19.0f));
    titleLabel.setJustificationType(juce::Justification::bottomLeft);
    addAndMakeVisible(titleLabel);

    selectButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2e7cd5));
    selectButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xccffffff));
    selectButton.setEnabled(false);
    addAndMakeVisible(selectButton);
}

UpdaterSelectionComponentBase::~UpdaterSelectionComponentBase()
{
    // The list must not call a model that is going.
    listBox.setModel(nullptr);
}

void UpdaterSelectionComponentBase::refresh()
{
    listBox.updateContent();
    listBox.deselectAllRows();
    repaint();
}

void UpdaterSelectionComponentBase::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1c1c1c));
}

void UpdaterSelectionComponentBase::resized()
{
    // With a title of 45 the list starts at 30 + 45 + 6 = 81, is 6 * 44 + 3 = 267 high, and the
    // button sits at 368. A title of 60 leaves 15 of space and the list stays at 81; one of 90
    // uses up the space and moves the list to 96.
    auto column = juce::Rectangle<int>(columnInset, 0, std::max(getWidth() - 2 * columnInset, 0), getHeight());
    const int titleHeight = titleLabel.getHeightForWidth(column.getWidth(), 45);
    column.removeFromTop(std::max(30 - (titleHeight - 45), 0));
    titleLabel.setBounds(column.removeFromTop(titleHeight));
    column.removeFromTop(6);
    listBox.setBounds(column.removeFromTop(numVisibleRows * rowHeight + 3));
    column.removeFromTop(20);
    selectButton.setBounds(column.removeFromTop(25).removeFromRight(100));
}

} // namespace Calypter::Common
