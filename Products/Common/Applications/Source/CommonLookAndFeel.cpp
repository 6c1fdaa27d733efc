/*
 * Gives the toolkit's controls a dark appearance on top of LookAndFeel_V4. The constructor chooses
 * between the Japanese and the Roboto face and fills the colour table; the drawing methods read
 * both, and the font getters return Roboto until it has run. Fonts come from a lock-guarded cache,
 * while icons are decoded again for each drawing. Alert boxes take two steps that have to agree:
 * fitAlertBoxToText sizes the box and stores the text width in its properties, and drawAlertBox
 * lays the same text out again at that width.
 */
#include "CommonLookAndFeel.h"

#include "BinaryData.h"
#include "ComboBoxLabel.h"
#include "Platform/UserLanguage.h"
#include "WrappedText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace Calypter::Common
{
namespace
{

// Shared by the whole process, because the static font getters have no instance to ask. Atomic, so
// that a font can be requested on another thread while the constructor sets it.
std::atomic<bool> japaneseFont { false };

constexpr juce::uint32 accentArgb = 0xff0060d4;

// The answer depends on the present parents: a component that has not been added to its chooser
// yet gives false and may give true later.
bool isInFileChooser(const juce::Component& component)
{
    return component.findParentComponentOfClass<juce::FileBrowserComponent>() != nullptr;
}

// A missing or unreadable resource gives the toolkit's default font instead of a null typeface.
// ResourceFonts stores that result like any other, so the lookup is not repeated.
juce::Font buildResourceFont(const char* identifier)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource(identifier, size);
    if (data == nullptr || size <= 0)
        return juce::Font();
    // FreeType opens the first face of a font collection as well.
    auto typeface = juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
    return typeface != nullptr ? juce::Font(typeface) : juce::Font();
}

// The fonts built from resources, each once. Released with the toolkit's
// other singletons when it shuts down: a font kept beyond that (in a static)
// would hold its typeface's glyph cache past the toolkit's end. Any thread.
class ResourceFonts : public juce::DeletedAtShutdown
{
public:
    // The toolkit deletes this object itself at shutdown; without this call the singleton pointer
    // would go on pointing at the deleted cache.
    ~ResourceFonts() override { clearSingletonInstance(); }

    juce::Font get(const char* identifier)
    {
        // Held while a font is being built as well, so two threads that ask for the same new font
        // build it once. The font is returned by value and stays usable after the lock is
        // released.
        const juce::ScopedLock lock(fontsLock);
        // The map's key is a std::string, so identifiers are compared by their text and not by the
        // address of the literal.
        auto found = fonts.find(identifier);
        if (found == fonts.end())
            found = fonts.emplace(identifier, buildResourceFont(identifier)).first;
        return found->second;
    }

    // With false the toolkit may create the cache anew when a font is requested after the old one
    // was deleted.
    JUCE_DECLARE_SINGLETON(ResourceFonts, false)

private:
    juce::CriticalSection fontsLock;
    std::map<std::string, juce::Font> fonts;
};

JUCE_IMPLEMENT_SINGLETON(ResourceFonts)

std::unique_ptr<juce::Drawable> loadIcon(const char* identifier)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource(identifier, size);
    // A null result means no icon; both users of this function test for it and then draw nothing.
    if (data == nullptr || size <= 0)
        return nullptr;
    return juce::Drawable::createFromImageData(data, static_cast<size_t>(size));
}

// An SVG icon drawn black, recoloured and centred in the area.
void drawRecolouredIcon(juce::Graphics& g, const char* identifier, juce::Rectangle<float> area, juce::Colour colour)
{
    if (auto icon = loadIcon(identifier))
    {
        // The drawable belongs to this call alone. A shared one would have lost its black after
        // the first recolouring, and the next colour would find nothing to replace.
        icon->replaceColour(juce::Colours::black, colour);
        icon->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
    }
}

bool isEnabledWithParents(const juce::Component& component)
{
    // Component::isEnabled is false when the component or a parent is disabled.
    return component.isEnabled();
}

void drawOutline(juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour)
{
    g.setColour(colour);
    g.drawRect(area, 1);
}

} // namespace

CommonLookAndFeel::CommonLookAndFeel()
    : juce::LookAndFeel_V4(juce::LookAndFeel_V4::getDarkColourScheme())
{
    // Both conditions are needed: a Japanese user without the embedded font would otherwise get
    // the toolkit's default font from the cache instead of Roboto.
    japaneseFont = isJapaneseUserLanguage() && hasJapaneseFontResource();

    // The position in this table is the colour id, so a new entry belongs at the end; inserting or
    // reordering entries would shift the meaning of the ids behind them. The toolkit's own ids are
    // far higher numbers and do not collide with these.
    static constexpr juce::uint32 palette[] = {
        0xff0060d4, 0xff1c1c1c, 0xff333333, 0xff262626, 0xff262626, 0x8a000000, 0xff505050, 0xff555555,
        0xffffffff, 0xffd48600, 0xff2d2d2d, 0x00000000, 0xff2d2d2d, 0xff555555, 0xff1b1b1b, 0xff242424,
        0xff292929, 0xff333333, 0xff393939, 0xff0060d4, 0xffa0a0a0, 0xff555555, 0xff555555, 0xff0060d4,
        0xffa0a0a0, 0xff4d4d4d, 0xff358fff, 0xff6dd400, 0xfff7b500, 0xffe02020, 0xff505050, 0xff505050,
        0xff1c1c1c, 0xff505050, 0xffb3b3b3, 0xff3c9a54, 0xffb3b3b3, 0xff686868, 0xffd9d9d9, 0xffd9d9d9,
        0xff01cc70, 0xff00b120, 0xffdf0505, 0xff111111, 0xff3c9a54
    };
    // Catches an entry added or lost by accident, but not two that were swapped.
    static_assert(std::size(palette) == 45, "palette ids run from 0 to 44");
    for (int id = 0; id < static_cast<int>(std::size(palette)); ++id)
        setColour(id, juce::Colour(palette[id]));

    using namespace juce;
    // These replace the colours that the base class constructor took from its dark scheme. An
    // alpha of 00 makes an outline invisible, so text editors and combo boxes have none unless a
    // component sets its own colour.
    const std::pair<int, juce::uint32> toolkitColours[] = {
        { Label::textColourId, 0xffb3b3b3 },
        { CaretComponent::caretColourId, 0xffb3b3b3 },
        { TextEditor::textColourId, 0xffb3b3b3 },
        { TextEditor::backgroundColourId, 0xff1c1c1c },
        { TextEditor::highlightColourId, 0xffbbbbbb },
        { TextEditor::highlightedTextColourId, 0xff000000 },
        { TextEditor::outlineColourId, 0x00000000 },
        { TextEditor::focusedOutlineColourId, 0x00000000 },
        { ComboBox::textColourId, 0xffb3b3b3 },
        { ComboBox::backgroundColourId, 0xff1c1c1c },
        { ComboBox::arrowColourId, 0xffb3b3b3 },
        { ComboBox::outlineColourId, 0x00000000 },
        { PopupMenu::backgroundColourId, 0xff4a4a4a },
        { PopupMenu::textColourId, 0xffb3b3b3 },
        { PopupMenu::highlightedBackgroundColourId, 0xff0060d4 },
        { PopupMenu::highlightedTextColourId, 0xffffffff },
        { TextButton::buttonColourId, 0xff333333 },
        { TextButton::buttonOnColourId, 0xff555555 },
        { TextButton::textColourOffId, 0xffb3b3b3 },
        { TextButton::textColourOnId, 0xffffffff },
        { ToggleButton::textColourId, 0xffb3b3b3 },
        { AlertWindow::backgroundColourId, 0xff262626 },
        { AlertWindow::textColourId, 0xffb3b3b3 },
        { ScrollBar::backgroundColourId, 0xff1d1d1d },
        { ScrollBar::thumbColourId, 0xff484848 },
        { ScrollBar::trackColourId, 0xff1d1d1d },
        { Slider::trackColourId, Colour(accentArgb).darker(0.6f).getARGB() },
        { Slider::thumbColourId, accentArgb },
        { Slider::backgroundColourId, 0xff1c1c1c },
        { TooltipWindow::textColourId, 0xffb3b3b3 },
        { TooltipWindow::backgroundColourId, 0xff1c1c1c },
        { ListBox::textColourId, 0xffb3b3b3 },
        { ListBox::backgroundColourId, 0xff1b1b1b },
        { TableHeaderComponent::textColourId, 0xff000000 },
        { TableHeaderComponent::backgroundColourId, 0xffa3a3a3 },
        // The file choosers' selected row in the accent, as every list's.
        { DirectoryContentsDisplayComponent::highlightColourId, accentArgb },
        { DirectoryContentsDisplayComponent::highlightedTextColourId, 0xffffffff },
    };
    for (const auto& [id, argb] : toolkitColours)
        setColour(id, Colour(argb));
}

//==============================================================================
juce::Font CommonLookAndFeel::getRobotoFont()
{
    return ResourceFonts::getInstance()->get("RobotoRegular_ttf");
}

juce::Font CommonLookAndFeel::getNotoSansJPFont()
{
    return ResourceFonts::getInstance()->get("NotoSansJPRegular_ttf");
}

bool CommonLookAndFeel::hasJapaneseFontResource()
{
    return BinaryData::hasNamedResource("NotoSansJPRegular_ttf");
}

bool CommonLookAndFeel::isUsingJapaneseFont()
{
    return japaneseFont;
}

// The Japanese face is set a fifth larger than asked: a height of 15 gives Roboto at 15 but Noto
// Sans JP at 18. Code that measures text should therefore use the returned font and not the height
// it passed in.
juce::Font CommonLookAndFeel::getApplicationFont(float height)
{
    if (japaneseFont)
        return getNotoSansJPFont().withHeight(height * 1.2f);
    return getRobotoFont().withHeight(height);
}

// Takes over the height alone; the given font's face and style are dropped. A font that already
// has the Japanese face is returned as it is, because converting it again would enlarge it every
// time, from 15 to 18 to 21.6. Roboto keeps its height and needs no such check, so repeated calls
// are harmless in both cases.
juce::Font CommonLookAndFeel::toApplicationFont(const juce::Font& font)
{
    if (japaneseFont && font.getTypefacePtr() == getNotoSansJPFont().getTypefacePtr())
        return font;
    return getApplicationFont(font.getHeight());
}

//==============================================================================
juce::Font CommonLookAndFeel::getTableCellFont()
{
    return juce::Font(14.0f);
}

void CommonLookAndFeel::drawTableCell(juce::Graphics& g, int, int, const juce::String& columnName, int width,
                                      int height, bool rowIsSelected, const juce::var& value)
{
    // A void value stands for an empty cell, in the icon columns too.
    if (value.isVoid())
        return;

    const auto cell = juce::Rectangle<int>(0, 0, width, height).reduced(2).toFloat();
    const auto textColour = findColour(juce::ListBox::textColourId);
    if (columnName == "Write Protected")
    {
        if (value.toString().isNotEmpty())
        {
            // The icon keeps 2 pixels free above and below and is at most 12 in size: a row 22
            // high gives 12, a row 10 high gives 6, and a row of 4 or less gives 0 instead of a
            // negative size.
            const float size = static_cast<float>(std::max(0, std::min(height - 4, 12)));
            drawRecolouredIcon(g, "iconLock_svg", cell.withSizeKeepingCentre(size, size), textColour);
        }
        return;
    }
    // Here the value counts as a number and 0 leaves the cell empty, whereas the lock above
    // appears for any text that is not empty.
    if (columnName == "Favorite")
    {
        if (static_cast<int>(value) != 0)
        {
            const float size = static_cast<float>(std::max(0, std::min(height - 4, 11)));
            drawRecolouredIcon(g, "iconFavoriteOn_svg", cell.withSizeKeepingCentre(size, size), textColour);
        }
        return;
    }

    g.setColour(rowIsSelected ? textColour.brighter(1.0f) : textColour);
    g.setFont(getTableCellFont());
    // The type of the value decides the alignment, not its content: a number handed over as a
    // string is set on the left.
    const auto justification = value.isString() ? juce::Justification::centredLeft : juce::Justification::centredRight;
    g.drawText(value.toString(), 4, 0, width - 8, height, justification, true);
}

void CommonLookAndFeel::drawListRowBackground(juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    // Selection takes precedence over the striping, which counts rows from 0, so the first row has
    // the even colour.
    const int id = rowIsSelected ? accentColourId : (rowNumber % 2 == 0 ? listRowEvenColourId : listRowOddColourId);
    g.fillAll(findColour(id));
}

void CommonLookAndFeel::drawHighlightOutline(juce::Graphics& g, juce::Component& component)
{
    drawOutline(g, component.getLocalBounds(), juce::Colour(0xffd48600));
}

// Distance of the arrow's centre from the right edge: in a box 100 wide the 16-pixel icon is
// centred at x = 93.
int CommonLookAndFeel::getComboBoxArrowInset()
{
    return 7;
}

void CommonLookAndFeel::drawComboBoxLabel(juce::Graphics& g, juce::Label& label, const juce::String& text,
                                          juce::Justification justification)
{
    const bool enabled = isEnabledWithParents(label);
    drawComboBoxBackgroundAndArrow(g, label.getWidth(), label.getHeight(), enabled,
                                   findColour(juce::ComboBox::arrowColourId));
    auto colour = findColour(juce::ComboBox::textColourId);
    g.setColour(enabled ? colour : colour.darker(0.25f));
    g.setFont(label.getFont());
    // The arrow is already drawn at the right edge, and nothing but the label's own border keeps
    // the text off it, so a label drawn this way needs a border wide enough on that side.
    g.drawText(text, label.getBorderSize().subtractedFrom(label.getLocalBounds()), justification, true);
}

juce::Font CommonLookAndFeel::getControlFont()
{
    return getApplicationFont(13.0f);
}

juce::Font CommonLookAndFeel::getTooltipFont()
{
    return juce::Font(13.0f);
}

//==============================================================================
void CommonLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width,
                                      int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                      bool isMouseOver, bool)
{
    // The thumb is inset by 2 pixels on both long sides. At the default width of 8 it is 4 wide,
    // so the corner radius of 2 below rounds its ends completely. The lower limits of 0 keep a
    // very narrow bar from producing a negative size.
    const auto thumb = isScrollbarVertical
                         ? juce::Rectangle<int>(x + 2, thumbStartPosition, std::max(width - 4, 0), std::max(thumbSize, 0))
                         : juce::Rectangle<int>(thumbStartPosition, y + 2, std::max(thumbSize, 0), std::max(height - 4, 0));
    auto colour = scrollbar.findColour(juce::ScrollBar::thumbColourId);
    g.setColour(isMouseOver ? colour.brighter(0.25f) : colour);
    g.fillRoundedRectangle(thumb.toFloat(), 2.0f);
}

int CommonLookAndFeel::getDefaultScrollbarWidth()
{
    return 8;
}

void CommonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                             const juce::Colour& backgroundColour, bool, bool)
{
    // A disabled button takes this look and feel's own button colour, so that
    // a coloured one (the blue Select) does not look enabled.
    g.fillAll(isEnabledWithParents(button) ? backgroundColour
                                           : findColour(juce::TextButton::buttonColourId).darker(0.25f));
}

juce::Colour CommonLookAndFeel::getButtonTextColour(juce::TextButton& button, bool highlighted, bool down) const
{
    // As with the background, a disabled button ignores the colours set on it, and it shows
    // neither hovering nor its toggle state.
    if (! isEnabledWithParents(button))
        return findColour(juce::TextButton::textColourOffId).darker(0.25f);
    const bool on = highlighted || down || button.getToggleState();
    return button.findColour(on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
}

juce::Font CommonLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // A button 20 high gives 12, and from 27 on the limit of 16 applies. drawButtonText draws with
    // getControlFont instead; this font counts where the toolkit measures a button, as when it
    // fits the width to the text.
    return toApplicationFont(juce::Font(std::min(0.6f * static_cast<float>(buttonHeight), 16.0f)));
}

void CommonLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    g.setColour(getButtonTextColour(button, highlighted, down));
    g.setFont(getControlFont());
    // The scale of 1.0 forbids squeezing the letters, so a text that is too wide is shortened on
    // its single line.
    g.drawFittedText(button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                     juce::Justification::centred, 1, 1.0f);
}

void CommonLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const int w = button.getWidth();
    const int h = button.getHeight();
    // The integer division puts the box on a whole pixel, which keeps its one-pixel outline sharp:
    // a button 25 high has it at y = 6.
    drawTickBox(g, button, 4.0f, static_cast<float>((h - 12) / 2), 12.0f, 12.0f, button.getToggleState(),
                button.isEnabled(), highlighted, down);

    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(getControlFont());
    // Has to follow setColour, which would replace the reduced opacity with the colour's own.
    if (! button.isEnabled())
        g.setOpacity(0.5f);
    // The text starts at 22, which is the box's left edge of 4, its width of 12 and a gap of 6;
    // the 24 leaves 2 more pixels free on the right.
    g.drawFittedText(button.getButtonText(), 22, 0, std::max(w - 24, 0), h, juce::Justification::centredLeft, 1, 1.0f);
}

// The outline has the same colour whether ticked or not, and the enabled, highlighted and down
// states are ignored, so a disabled toggle button differs by its faded text alone.
void CommonLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                    bool ticked, bool, bool, bool)
{
    const juce::Rectangle<float> box(x, y, w, h);
    g.setColour(component.findColour(juce::ToggleButton::tickDisabledColourId));
    g.drawRect(box, 1.0f);
    if (ticked)
    {
        // The tick fills the box less 2 pixels on each side, 8 by 8 in a box of 12; the false lets
        // it be stretched to that shape instead of keeping its proportions.
        const auto tick = getTickShape(0.75f);
        g.setColour(component.findColour(juce::ToggleButton::tickColourId));
        g.fillPath(tick, tick.getTransformToScaleToFit(box.reduced(2.0f), false));
    }
}

void CommonLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    // A read-only editor looks like a disabled one. In that state the colour comes from this look
    // and feel, so a background set on the editor itself has no effect.
    const bool inactive = editor.isReadOnly() || ! editor.isEnabled();
    g.fillAll(inactive ? findColour(textEditorDisabledBackgroundColourId)
                       : editor.findColour(juce::TextEditor::backgroundColourId));
}

void CommonLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    juce::Colour colour;
    // Tested before the focus, because a read-only editor can have the focus and should still look
    // inactive. The two colours for active editors are transparent by default here, so their
    // outline shows where an editor sets its own.
    if (editor.isReadOnly() || ! editor.isEnabled())
        colour = findColour(textEditorDisabledOutlineColourId);
    else if (editor.hasKeyboardFocus(true))
        colour = editor.findColour(juce::TextEditor::focusedOutlineColourId);
    else
        colour = editor.findColour(juce::TextEditor::outlineColourId);
    drawOutline(g, { 0, 0, width, height }, colour);
}

juce::Font CommonLookAndFeel::getAlertWindowTitleFont()
{
    return toApplicationFont(juce::Font(18.0f, juce::Font::bold));
}

juce::Font CommonLookAndFeel::getAlertWindowMessageFont()
{
    return toApplicationFont(juce::Font(16.0f));
}

juce::Font CommonLookAndFeel::getAlertWindowFont()
{
    return toApplicationFont(juce::Font(14.0f));
}

juce::AlertWindow* CommonLookAndFeel::createAlertWindow(const juce::String& title, const juce::String& message,
                                                       const juce::String& button1, const juce::String& button2,
                                                       const juce::String& button3, juce::MessageBoxIconType iconType,
                                                       int numButtons, juce::Component* associatedComponent)
{
    // Every box goes modal: a menu left open would stay on top of it.
    juce::PopupMenu::dismissAllActiveMenus();
    auto* box = LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, iconType, numButtons,
                                                  associatedComponent);
    // The base class has created the buttons and laid out the box by now, and the fitting starts
    // from their sizes. Adding a button or changing the message afterwards makes the toolkit lay
    // out the box its own way again.
    if (box != nullptr)
        fitAlertBoxToText(*box);
    return box;
}

juce::AttributedString CommonLookAndFeel::getAlertText(const juce::AlertWindow& box)
{
    // The box describes itself as its title, ". " and its message.
    const auto title = box.getName();
    const auto description = box.getDescription();
    // For the title "Update" and the description "Update. Restart now" the text from index 8 on,
    // "Restart now", is the message. A description without that prefix counts as having no
    // message, and the title stands alone.
    const auto message =
        description.startsWith(title + ". ") ? description.substring(title.length() + 2) : juce::String();
    juce::AttributedString text;
    text.append(title, getAlertWindowTitleFont());
    // The blank line does more than separate the two: fitAlertBoxToText finds the message again by
    // searching for the first one.
    if (message.isNotEmpty())
        text.append("\n\n" + message, getAlertWindowMessageFont());
    text.setColour(box.findColour(juce::AlertWindow::textColourId));
    // Without an icon the text is centred in the box; beside an icon it is set flush left.
    text.setJustification(box.getAlertType() == juce::MessageBoxIconType::NoIcon ? juce::Justification::centredTop
                                                                                 : juce::Justification::topLeft);
    return text;
}

void CommonLookAndFeel::fitAlertBoxToText(juce::AlertWindow& box)
{
    // A box with fields of its own keeps the toolkit's layout.
    if (box.containsAnyExtraComponents())
        return;
    // The side space is everything in the box's width that is not text: the one-pixel border, the
    // icon column when there is an icon, and the right margin. drawAlertBox starts the text at the
    // same border plus icon column, so the two have to change together.
    const int iconSpace = box.getAlertType() == juce::MessageBoxIconType::NoIcon ? 0 : alertIconSpace;
    const int sideSpace = 1 + iconSpace + alertTextRightMargin;
    const int maxWidth = std::max(static_cast<int>(static_cast<float>(box.getParentWidth()) * 0.7f), 0);
    const auto text = getAlertText(box);

    // As wide as the toolkit would make the paragraph, the lines then made
    // about equally long.
    const auto messageFont = getAlertWindowMessageFont();
    const auto wholeWidth =
        std::max(messageFont.getStringWidthFloat(text.getText().fromFirstOccurrenceOf("\n\n", false, false)),
                 messageFont.getStringWidthFloat(box.getName()));
    // The width grows with the square root of the text's length, so long messages gain lines as
    // well as width. With a font height of 16 and a message 900 wide on one line, the root of
    // 14400 is 120 and the paragraph becomes 540 wide.
    const float paragraphWidth = 300.0f + 2.0f * std::floor(std::sqrt(messageFont.getHeight() * wholeWidth));
    // The lower limit of 40 is applied last and wins over the screen limit, so a tiny parent still
    // gives a usable width.
    const float textWidthLimit = std::max(std::min(paragraphWidth, static_cast<float>(maxWidth - sideSpace)), 40.0f);
    juce::TextLayout layout;
    WrappedText::createBalancedLayout(layout, text, textWidthLimit);
    // Rounded up, because drawAlertBox wraps at this stored width: a fraction cut off here could
    // push the last word of the longest line onto a new one.
    const int textWidth = static_cast<int>(std::ceil(layout.getWidth()));
    const int textHeight = static_cast<int>(std::ceil(layout.getHeight()));

    std::vector<juce::TextButton*> buttons;
    // Starts one gap below zero since the loop adds a gap for every button: three buttons of 80
    // then give 240 and two gaps.
    int buttonsWidth = -alertButtonSpacing;
    int buttonHeight = 0;
    for (auto* child : box.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
        {
            buttons.push_back(button);
            buttonsWidth += button->getWidth() + alertButtonSpacing;
            buttonHeight = std::max(buttonHeight, button->getHeight());
        }

    int width = std::max({ alertMinimumWidth, sideSpace + textWidth, buttonsWidth + 2 * alertButtonSpacing });
    // The limit of 70 % of the parent's width gives way to the text: where the minimum text width
    // needs more, the box becomes wider instead of cutting it off.
    width = std::min(width, std::max(maxWidth, sideSpace + textWidth));
    int height = alertTextTop + textHeight + alertTextToButtons + buttonHeight + alertButtonsBottomMargin;
    // The box stays 50 below the parent's height, at most 750 in a parent of 800, but the limit
    // itself does not fall under the minimum height.
    height = std::min(height, std::max(box.getParentHeight() - 50, alertMinimumHeight));
    // For drawAlertBox this property is both the width to wrap at and the sign that the box was
    // fitted at all.
    box.getProperties().set(alertTextWidthProperty, textWidth);
    box.setBounds(box.getBounds().withSizeKeepingCentre(width, height));

    // The buttons are centred as one group: a row of 170 in a box of 400 starts at 115.
    int x = (width - buttonsWidth) / 2;
    for (auto* button : buttons)
    {
        // Placed by their lower edges, so buttons of different heights share a bottom line.
        button->setTopLeftPosition(x, height - alertButtonsBottomMargin - button->getHeight());
        x += button->getWidth() + alertButtonSpacing;
    }
}

// The icon is a square as large as its column allows with a margin on both sides. A low box makes
// it smaller, and the size ends at 0 instead of turning negative.
juce::Rectangle<int> CommonLookAndFeel::getAlertIconArea(juce::Rectangle<int> boxBounds)
{
    // Inside the border, left of the text (which starts alertIconSpace in).
    const int size = std::max(std::min(alertIconSpace - 2 * alertIconMargin, boxBounds.getHeight() - 2 * alertIconMargin),
                              0);
    return { boxBounds.getX() + alertIconMargin, boxBounds.getY() + alertIconMargin, size, size };
}

void CommonLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                     juce::TextLayout& textLayout)
{
    // The toolkit's drawing, with the icon inside the box instead of across
    // its top-left corner.
    const float cornerSize = 4.0f;
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle(alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    // The outline is 2 thick and centred on the component's edge, so one pixel of it lies inside.
    // Reducing the bounds and the clip region by that pixel keeps the background from painting
    // over it.
    const auto bounds = alert.getLocalBounds().reduced(1);
    g.reduceClipRegion(bounds);
    g.setColour(alert.findColour(juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const auto iconRect = getAlertIconArea(bounds).toFloat();
        juce::Path icon;
        char character = '!';
        juce::Colour colour(0x66ff2a00);
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle(iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(), iconRect.getBottom(),
                             iconRect.getX(), iconRect.getBottom());
            // Rounded before the character joins the path, or the character's corners would be
            // rounded as well.
            icon = icon.createPathWithRoundedCorners(5.0f);
        }
        else
        {
            colour = juce::Colour(0xff00b0b9).withAlpha(0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse(iconRect);
        }

        juce::GlyphArrangement glyphs;
        glyphs.addFittedText({ iconRect.getHeight() * 0.9f, juce::Font::bold },
                             juce::String::charToString(static_cast<juce::juce_wchar>(character)), iconRect.getX(),
                             iconRect.getY(), iconRect.getWidth(), iconRect.getHeight(), juce::Justification::centred,
                             false);
        glyphs.createPath(icon);
        // The character's outline now lies inside the shape within the same path. Even-odd filling
        // turns it into a hole that shows the box's background; with non-zero winding that would
        // depend on the direction of the outlines.
        icon.setUsingNonZeroWinding(false);
        g.setColour(colour);
        g.fillPath(icon);
        iconSpaceUsed = alertIconSpace;
    }

    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    const auto fittedWidth = alert.getProperties()[alertTextWidthProperty];
    // No stored width means fitAlertBoxToText left the box alone, as it does for one with fields
    // of its own. The toolkit's layout then still holds and its text is drawn as passed in.
    if (fittedWidth.isVoid())
    {
        const juce::Rectangle<int> textBounds(bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20);
        textLayout.draw(g, textBounds.toFloat());
        return;
    }
    // The text as fitAlertBoxToText laid it out.
    const auto textWidth = static_cast<float>(static_cast<int>(fittedWidth));
    // The layout passed in was made for the toolkit's own width and is not used for a fitted box.
    juce::TextLayout fitted;
    WrappedText::createLayout(fitted, getAlertText(alert), textWidth);
    const int left = bounds.getX() + iconSpaceUsed;
    // Beside an icon the area is just as wide as the text. Without one it spans the whole box, so
    // that the centred justification from getAlertText centres the lines in the box and not in
    // their own width.
    const auto area = iconSpaceUsed > 0
                        ? juce::Rectangle<float>(static_cast<float>(left), static_cast<float>(alertTextTop), textWidth,
                                                 fitted.getHeight())
                        : juce::Rectangle<float>(static_cast<float>(bounds.getX()), static_cast<float>(alertTextTop),
                                                 static_cast<float>(bounds.getWidth()), fitted.getHeight());
    fitted.draw(g, area);
}

void CommonLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    drawOutline(g, { 0, 0, width, height }, juce::Colour(0xff060606));
    drawOutline(g, { 1, 1, std::max(width - 2, 0), std::max(height - 2, 0) }, juce::Colour(0xff555555));
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    // Starts at 2 to leave the two nested one-pixel frames uncovered.
    g.fillRect(2, 2, std::max(width - 4, 0), std::max(height - 4, 0));
}

juce::Font CommonLookAndFeel::getPopupMenuFont()
{
    return getApplicationFont(15.0f);
}

void CommonLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour(juce::Colour(0xff262626));
    g.fillRect(0, 1, width, std::max(height - 2, 0));
    g.setColour(juce::Colour(0xff555555));
    g.fillRect(0, 0, width, std::min(height, 1));
    // At a height of 1 the lower line would fall on the upper one, so it is left out. A bar 24
    // high has its lines in rows 0 and 23 and the fill between them.
    if (height > 1)
        g.fillRect(0, height - 1, width, 1);
}

juce::Font CommonLookAndFeel::getMenuBarFont(juce::MenuBarComponent& menuBar, int, const juce::String&)
{
    // A bar 24 high gives a height of 16.8, which the Japanese face raises to 20.16.
    return toApplicationFont(juce::Font(0.7f * static_cast<float>(menuBar.getHeight())));
}

void CommonLookAndFeel::drawComboBoxBackgroundAndArrow(juce::Graphics& g, int width, int height, bool enabled,
                                                       juce::Colour arrowColour)
{
    g.setColour(enabled ? findColour(juce::ComboBox::backgroundColourId) : findColour(comboBoxDisabledBackgroundColourId));
    g.fillRect(0, 0, width, height);

    // A transparent arrow colour is the way to ask for the background alone.
    if (arrowColour.isTransparent())
        return;
    if (auto icon = loadIcon("iconArrowDown_png"))
    {
        // A bitmap has no fill colour to replace as the SVG icons do, so it is tinted with an
        // overlay.
        if (auto* image = dynamic_cast<juce::DrawableImage*>(icon.get()))
            image->setOverlayColour(enabled ? arrowColour : arrowColour.darker(0.25f));
        const auto centre = juce::Point<float>(static_cast<float>(width - getComboBoxArrowInset()),
                                               static_cast<float>(height) / 2.0f);
        icon->drawWithin(g, juce::Rectangle<float>(16.0f, 16.0f).withCentre(centre),
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}

void CommonLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                     juce::ComboBox& box)
{
    // The text is missing here on purpose: the label from createComboBoxTextBox is a child of the
    // box and paints it.
    drawComboBoxBackgroundAndArrow(g, width, height, box.isEnabled(), box.findColour(juce::ComboBox::arrowColourId));
}

juce::Font CommonLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    return isInFileChooser(box) ? getControlFont() : juce::Font(13.0f);
}

juce::Label* CommonLookAndFeel::createComboBoxTextBox(juce::ComboBox& box)
{
    // The combo box takes ownership of the label. The font is provisional, as the box may still
    // lack the parent that getComboBoxFont looks for; positionComboBoxText corrects it.
    return new ComboBoxLabel({}, getComboBoxFont(box));
}

void CommonLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The text box is made before the chooser takes the combo box in.
    const auto font = getComboBoxFont(box);
    const bool newFont = label.getFont() != font;
    if (newFont)
        label.setFont(font);
    const auto before = label.getBounds();
    // The 14 pixels left free on the right are twice the arrow's inset, so the text ends where the
    // space around the arrow begins.
    label.setBounds(0, 0, box.getWidth() - 14, box.getHeight());
    // Bounds that stay the same cause no new layout, so after a mere change of font the label
    // would keep the glyphs it laid out in the old one.
    if (newFont && label.getBounds() == before)
    {
        // A change of text lays it out again, in the new font.
        const auto text = label.getText();
        // Emptied first, because a label ignores a text equal to the one it has. Neither step
        // notifies, so listeners do not take this for an edit.
        label.setText({}, juce::dontSendNotification);
        label.setText(text, juce::dontSendNotification);
    }
}

juce::Font CommonLookAndFeel::getLabelFont(juce::Label& label)
{
    // The label's stored font stays untouched and is converted on every call, which works because
    // toApplicationFont does not enlarge a font twice.
    return isInFileChooser(label) ? toApplicationFont(label.getFont()) : LookAndFeel_V4::getLabelFont(label);
}

juce::AttributedString CommonLookAndFeel::createFileChooserHeaderText(const juce::String& title,
                                                                      const juce::String& instructions)
{
    juce::AttributedString text;
    text.setJustification(juce::Justification::centred);
    const auto colour = findColour(juce::FileChooserDialogBox::titleTextColourId);
    text.append(title + "\n\n", toApplicationFont(juce::Font(17.0f, juce::Font::bold)), colour);
    text.append(instructions, getApplicationFont(14.0f), colour);
    return text;
}

void CommonLookAndFeel::drawFileBrowserRow(juce::Graphics& g, int width, int height, const juce::File& file,
                                           const juce::String& filename, juce::Image* icon,
                                           const juce::String& fileSizeDescription,
                                           const juce::String& fileTimeDescription, bool isDirectory,
                                           bool isItemSelected, int itemIndex,
                                           juce::DirectoryContentsDisplayComponent& display)
{
    // The toolkit's row without its texts (selection and icon), then the texts
    // where the toolkit puts them.
    LookAndFeel_V4::drawFileBrowserRow(g, width, height, file, {}, icon, {}, {}, isDirectory, isItemSelected, itemIndex,
                                       display);
    const int iconWidth = 32;
    const int colourId = isItemSelected ? juce::DirectoryContentsDisplayComponent::highlightedTextColourId
                                        : juce::DirectoryContentsDisplayComponent::textColourId;
    // The display interface is not a component itself, but the list behind it usually is, and
    // colours set on that list take precedence over those of this look and feel.
    auto* list = dynamic_cast<juce::Component*>(&display);
    g.setColour(list != nullptr ? list->findColour(colourId) : findColour(colourId));
    g.setFont(getApplicationFont(static_cast<float>(height) * 0.7f));
    // Narrow rows and folders show the name alone, over the full width after the icon.
    if (width <= 450 || isDirectory)
    {
        g.drawFittedText(filename, iconWidth, 0, width - iconWidth, height, juce::Justification::centredLeft, 1);
        return;
    }
    // In a row 600 wide the name runs from 32 to 420, the size from 420 to 472 and the time from
    // 480 to 592, which leaves gaps of 8 after both right-aligned columns.
    const int sizeX = juce::roundToInt(static_cast<float>(width) * 0.7f);
    const int dateX = juce::roundToInt(static_cast<float>(width) * 0.8f);
    g.drawFittedText(filename, iconWidth, 0, sizeX - iconWidth, height, juce::Justification::centredLeft, 1);
    g.setFont(getApplicationFont(static_cast<float>(height) * 0.5f));
    g.setColour(juce::Colours::darkgrey);
    g.drawFittedText(fileSizeDescription, sizeX, 0, dateX - sizeX - 8, height, juce::Justification::centredRight, 1);
    g.drawFittedText(fileTimeDescription, dateX, 0, width - 8 - dateX, height, juce::Justification::centredRight, 1);
}

void CommonLookAndFeel::layoutFileBrowserComponent(juce::FileBrowserComponent& browser,
                                                   juce::DirectoryContentsDisplayComponent* fileList,
                                                   juce::FilePreviewComponent* preview, juce::ComboBox* currentPathBox,
                                                   juce::TextEditor* filenameBox, juce::Button* goUpButton)
{
    LookAndFeel_V4::layoutFileBrowserComponent(browser, fileList, preview, currentPathBox, filenameBox, goUpButton);
    if (filenameBox == nullptr)
        return;
    const auto font = toApplicationFont(filenameBox->getFont());
    // This runs at every layout; once the font has been converted the comparison fails and the
    // text is not restyled again.
    if (font != filenameBox->getFont())
    {
        filenameBox->setFont(font);
        // setFont affects text entered from now on, so the name already in the box needs this
        // call.
        filenameBox->applyFontToAllText(font);
    }
}

juce::Rectangle<int> CommonLookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    juce::AttributedString text;
    text.setJustification(juce::Justification::centred);
    text.append(tipText, juce::Font(13.0f, juce::Font::bold), juce::Colours::black);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(text, 400.0f);

    const int w = static_cast<int>(layout.getWidth() + 14.0f);
    const int h = static_cast<int>(layout.getHeight() + 6.0f);
    // The tip normally sits at the pointer's x and 16 below it. With a parent ending at 1000 and
    // 800, a tip of 100 by 20 at the pointer position 980, 780 would leave it on both sides, so it
    // moves to x = 900 and y = 800 - 20 - 28 = 752. constrainedWithin handles what still sticks
    // out, such as a tip near the left or upper edge.
    const int x = parentArea.getRight() < screenPos.x + w ? parentArea.getRight() - w : screenPos.x;
    const int y = parentArea.getBottom() < screenPos.y + h + 16 ? parentArea.getBottom() - h - 28 : screenPos.y + 16;
    return juce::Rectangle<int>(x, y, w, h).constrainedWithin(parentArea);
}

void CommonLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll(findColour(tooltipBackgroundColourId));
    g.setColour(juce::Colour(0xffb3b3b3));
    g.setFont(getTooltipFont());
    g.drawText(text, 0, 0, width, height, juce::Justification::centred, true);
}

void CommonLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                                              const juce::String& columnName, int, int width, int height,
                                              bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour(juce::TableHeaderComponent::highlightColourId);
    // Pressing takes precedence over hovering, which uses the same colour at five eighths of its
    // alpha: 160 becomes 100.
    if (isMouseDown)
        g.fillAll(highlight);
    else if (isMouseOver)
        g.fillAll(highlight.withAlpha(static_cast<juce::uint8>(std::min(255, juce::roundToInt(highlight.getAlpha() * 0.625f)))));

    const auto textColour = header.findColour(juce::TableHeaderComponent::textColourId);
    const juce::Rectangle<int> content(4, 0, std::max(width - 8, 0), height);
    // The two icon columns return before the sort arrow, so sorting by them shows no mark in the
    // header.
    if (columnName == "Write Protected")
    {
        drawRecolouredIcon(g, "iconLock_svg", content.toFloat().withSizeKeepingCentre(12.0f, 12.0f), textColour);
        return;
    }
    if (columnName == "Favorite")
    {
        drawRecolouredIcon(g, "iconFavoriteOn_svg", content.toFloat().withSizeKeepingCentre(11.0f, 11.0f), textColour);
        return;
    }

    g.setColour(textColour);
    g.drawFittedText(columnName, content, juce::Justification::centredLeft, 1);

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;
    if (! forwards && ! backwards)
        return;

    // Measured in the font the name was just drawn with, and limited to the content because a long
    // name is shortened to fit. In a column 100 wide the content runs from 4 to 96; a name of 50
    // puts the arrow area at 56 to 66, and the triangle is fitted into the middle 8 pixels.
    const int textWidth = std::min(content.getWidth(),
                                   static_cast<int>(std::ceil(g.getCurrentFont().getStringWidthFloat(columnName))));
    const int arrowX = content.getX() + textWidth + 2;
    const int arrowWidth = std::max(0, std::min(10, content.getRight() - arrowX));
    const juce::Rectangle<float> arrowArea(static_cast<float>(arrowX), 0.0f, static_cast<float>(arrowWidth),
                                           static_cast<float>(height));
    juce::Path triangle;
    // With y growing downwards, the negative value puts the tip above the base: forwards points
    // up, backwards down.
    const float v = forwards ? -0.8f : 0.8f;
    triangle.addTriangle(0.0f, 0.0f, 0.5f, v, 1.0f, 0.0f);
    g.fillPath(triangle, triangle.getTransformToScaleToFit(arrowArea.withSizeKeepingCentre(8.0f, 6.0f), true));
}

void CommonLookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int, int, bool, bool isMouseOver,
                                                        bool isMouseDragging)
{
    // At rest nothing is drawn and the bar shows what lies behind it.
    if (isMouseOver || isMouseDragging)
        g.fillAll(juce::Colour(accentArgb));
}

} // namespace Calypter::Common
