/*
 * Checks a selection panel built from a title, a list and a button, through a small subclass that
 * exposes them. A recording model reports row changes and its own deletion into variables of the
 * fixture, so both can be examined from outside the panel. Each test makes its own panel, and the
 * layout test makes one for each size.
 */
#include "AppTestSupport.h"

#include "UpdaterSelectionComponentBase.h"

#include <gtest/gtest.h>

using Calypter::Common::UpdaterSelectionComponentBase;

namespace
{

// Keeps references, not copies, so that the record and the flag can still be read once the model
// is gone. Both must outlive it.
class RecordingModel : public juce::ListBoxModel
{
public:
    explicit RecordingModel(std::vector<int>& record, bool& deleted) : changes(record), deletedFlag(deleted) {}
    ~RecordingModel() override { deletedFlag = true; }
    int getNumRows() override { return 3; }
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    void selectedRowsChanged(int lastRowSelected) override { changes.push_back(lastRowSelected); }

private:
    std::vector<int>& changes;
    bool& deletedFlag;
};

// Passes ownership of the model to the base class and gives the tests access to the base's
// protected children.
class Panel : public UpdaterSelectionComponentBase
{
public:
    Panel(std::vector<int>& record, bool& deleted)
        : UpdaterSelectionComponentBase(std::make_unique<RecordingModel>(record, deleted), "Choose one")
    {
    }
    juce::ListBox& list() { return listBox; }
    juce::Label& title() { return titleLabel; }
    juce::TextButton& button() { return selectButton; }
};

class SelectionPanelTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::ScopedLanguage language { "en-US" };
    // As fixture members, these outlive every panel made inside a test body.
    std::vector<int> changes;
    bool modelDeleted = false;
};

} // namespace

TEST_F(SelectionPanelTest, ConstructionGivesTitleListAndDisabledButton)
{
    Panel panel(changes, modelDeleted);
    EXPECT_EQ(panel.getNumChildComponents(), 3);
    EXPECT_EQ(panel.getChildComponent(0), &panel.list());
    EXPECT_EQ(panel.getChildComponent(1), &panel.title());
    EXPECT_EQ(panel.getChildComponent(2), &panel.button());
    EXPECT_EQ(panel.list().getName(), "List");
    EXPECT_EQ(panel.list().getRowHeight(), 44);
    EXPECT_EQ(panel.title().getName(), "Title");
    EXPECT_EQ(panel.title().getText(), "Choose one");
    EXPECT_EQ(panel.button().getButtonText(), "Select");
    EXPECT_FALSE(panel.button().isEnabled());
    EXPECT_TRUE(panel.button().isVisible());
}

TEST_F(SelectionPanelTest, ColumnIsCentredAndShrinksWithThePanel)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> title, list, button;
    };
    // The column leaves 130 on each side: 800 - 260 = 540 wide, 300 - 260 = 40, and 0 at width
    // 200. The button is at most 100 wide and right-aligned, 130 + 540 - 100 = 570, and shrinks
    // with the column. At height 100 the list keeps 100 - 81 = 19, and the button ends up at the
    // bottom edge with height 0.
    const Case cases[] = {
        { 800, 519, { 130, 30, 540, 45 }, { 130, 81, 540, 267 }, { 570, 368, 100, 25 } },
        // The title wraps onto three lines, up into the space above it.
        { 300, 519, { 130, 16, 40, 59 }, { 130, 81, 40, 267 }, { 130, 368, 40, 25 } },
        { 200, 519, { 130, 30, 0, 45 }, { 130, 81, 0, 267 }, { 130, 368, 0, 25 } },
        { 800, 100, { 130, 30, 540, 45 }, { 130, 81, 540, 19 }, { 570, 100, 100, 0 } },
    };
    for (const auto& c : cases)
    {
        Panel panel(changes, modelDeleted);
        panel.setSize(c.width, c.height);
        EXPECT_EQ(panel.title().getBounds(), c.title) << c.width << "x" << c.height;
        EXPECT_EQ(panel.list().getBounds(), c.list) << c.width << "x" << c.height;
        EXPECT_EQ(panel.button().getBounds(), c.button) << c.width << "x" << c.height;
    }
}

TEST_F(SelectionPanelTest, RefreshClearsTheSelectionAndTheModelGoesWithThePanel)
{
    {
        // The inner scope destroys the panel before the deletion flag is checked.
        Panel panel(changes, modelDeleted);
        panel.setSize(800, 519);
        panel.list().selectRow(1);
        ASSERT_EQ(changes, std::vector<int>({ 1 }));
        panel.refresh();
        // The model is told -1 when no row is left selected.
        EXPECT_EQ(changes, std::vector<int>({ 1, -1 }));
        panel.refresh();
        EXPECT_EQ(changes.size(), 2u) << "nothing selected, nothing reported";
    }
    EXPECT_TRUE(modelDeleted);
}

TEST_F(SelectionPanelTest, PanelFillsItsBackground)
{
    Panel panel(changes, modelDeleted);
    panel.setSize(300, 519);
    const auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
    // The point (5, 5) lies left of the column and above the title, so no child covers it.
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colour(0xff1c1c1c));
}
