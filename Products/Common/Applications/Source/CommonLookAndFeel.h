#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Calypter::Common
{

/** The framework's dark look and feel for its desktop tools: the palette below,
    the application fonts (Roboto, or Noto Sans JP for a Japanese user) from the
    embedded resources, and flat drawing of the toolkit's widgets.

    Fonts and drawing are used on the message thread only. */
class CommonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The framework's own colour ids, 0 to 44 (read with findColour). */
    enum PaletteColourIds
    {
        accentColourId = 0,
        panelDarkColourId = 1,
        panelMidColourId = 2,
        panelColourId = 3,
        overlayPanelColourId = 4,
        overlayDimmingColourId = 5,
        overlayBorderColourId = 6,
        greyColourId = 7,
        whiteColourId = 8,
        highlightOrangeColourId = 9,
        textEditorDisabledBackgroundColourId = 10,
        textEditorDisabledOutlineColourId = 11,
        comboBoxDisabledBackgroundColourId = 12,
        separatorColourId = 13,
        listRowEvenColourId = 14,
        listRowOddColourId = 15,
        panel16ColourId = 16,
        panel17ColourId = 17,
        panel18ColourId = 18,
        accent19ColourId = 19,
        lightGrey20ColourId = 20,
        grey21ColourId = 21,
        grey22ColourId = 22,
        accent23ColourId = 23,
        lightGrey24ColourId = 24,
        grey25ColourId = 25,
        lightBlueColourId = 26,
        greenColourId = 27,
        yellowColourId = 28,
        redColourId = 29,
        grey30ColourId = 30,
        grey31ColourId = 31,
        tooltipBackgroundColourId = 32,
        grey33ColourId = 33,
        textColourId = 34,
        darkGreen35ColourId = 35,
        text36ColourId = 36,
        disabledLabelTextColourId = 37,
        overlayTitleTextColourId = 38,
        lightText39ColourId = 39,
        mint40ColourId = 40,
        green41ColourId = 41,
        red42ColourId = 42,
        progressBarBackgroundColourId = 43,
        progressBarFillColourId = 44
    };

    CommonLookAndFeel();
    ~CommonLookAndFeel() override = default;

    //==========================================================================
    // Fonts (message thread).

    /** Noto Sans JP at height x 1.2 in Japanese mode, else Roboto at the height. */
    static juce::Font getApplicationFont(float height);
    /** The font itself when it already is Noto Sans JP in Japanese mode, else
        getApplicationFont of its height (style and typeface name dropped). */
    static juce::Font toApplicationFont(const juce::Font& font);
    static juce::Font getRobotoFont();
    static juce::Font getNotoSansJPFont();
    static bool hasJapaneseFontResource();
    /** Whether the application font is Japanese (set by the last constructor). */
    static bool isUsingJapaneseFont();

    //==========================================================================
    // Operations of the framework's components.
    virtual juce::Font getTableCellFont();
    virtual void drawTableCell(juce::Graphics& g, int rowNumber, int columnId, const juce::String& columnName,
                               int width, int height, bool rowIsSelected, const juce::var& value);
    virtual void drawListRowBackground(juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected);
    virtual void drawHighlightOutline(juce::Graphics& g, juce::Component& component);
    virtual int getComboBoxArrowInset();
    virtual void drawComboBoxLabel(juce::Graphics& g, juce::Label& label, const juce::String& text,
                                   juce::Justification justification);
    virtual juce::Font getControlFont();
    virtual juce::Font getTooltipFont();

    //==========================================================================
    // The toolkit's operations.
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    /** Closes any open pop-up menu first: the box goes modal over it. */
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType iconType,
                                         int numButtons, juce::Component* associatedComponent) override;
    /** The toolkit's box with its icon inside the border (getAlertIconArea). */
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    /** Where a box of these bounds (inside its outline) draws its icon. */
    static juce::Rectangle<int> getAlertIconArea(juce::Rectangle<int> boxBounds);
    /** Sizes a box without fields of its own to its title and message, laid
        out as WrappedText breaks them (Japanese between characters), with its
        buttons centred under the text; the box keeps its centre. */
    void fitAlertBoxToText(juce::AlertWindow& box);
    /** The box's title and message as the box shows them. */
    juce::AttributedString getAlertText(const juce::AlertWindow& box);

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int itemIndex, const juce::String& itemText) override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

    /** Labels keep their own font, except in the toolkit's file chooser,
        where they show in the application font. */
    juce::Font getLabelFont(juce::Label&) override;

    // The toolkit's file chooser: every text in the application fonts (the
    // path box in getControlFont, the typed name in the application font).
    juce::AttributedString createFileChooserHeaderText(const juce::String& title,
                                                       const juce::String& instructions) override;
    void drawFileBrowserRow(juce::Graphics&, int width, int height, const juce::File& file,
                            const juce::String& filename, juce::Image* icon, const juce::String& fileSizeDescription,
                            const juce::String& fileTimeDescription, bool isDirectory, bool isItemSelected,
                            int itemIndex, juce::DirectoryContentsDisplayComponent&) override;
    void layoutFileBrowserComponent(juce::FileBrowserComponent&, juce::DirectoryContentsDisplayComponent*,
                                    juce::FilePreviewComponent*, juce::ComboBox* currentPathBox,
                                    juce::TextEditor* filenameBox, juce::Button* goUpButton) override;

    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;
    void drawStretchableLayoutResizerBar(juce::Graphics&, int w, int h, bool isVerticalBar, bool isMouseOver,
                                         bool isMouseDragging) override;

protected:
    /** The colour of a text button's text: the on or off colour of the button,
        or, when it or a parent is disabled, this look and feel's off colour
        made darker(0.25). */
    juce::Colour getButtonTextColour(juce::TextButton& button, bool highlighted, bool down) const;

private:
    /** The toolkit leaves this much room left of a box's text for its icon. */
    static constexpr int alertIconSpace = 80;
    static constexpr int alertIconMargin = 14;
    static constexpr int alertTextTop = 30;
    static constexpr int alertTextRightMargin = 30;
    static constexpr int alertTextToButtons = 30;
    static constexpr int alertButtonsBottomMargin = 20;
    static constexpr int alertButtonSpacing = 16;
    static constexpr int alertMinimumWidth = 400;
    static constexpr int alertMinimumHeight = 150;
    /** The width the text of a fitted box is laid out in. */
    static constexpr const char* alertTextWidthProperty = "alertTextWidth";

    void drawComboBoxBackgroundAndArrow(juce::Graphics& g, int width, int height, bool enabled,
                                        juce::Colour arrowColour);
};

} // namespace Calypter::Common
