/*
 * Covers the parent with a dimming fill, draws a centred panel on it and runs each showing as a
 * toolkit modal state. setPanelSize fixes the size; resized derives the panel's position and the
 * title row from it and stores both rectangles for painting and for subclasses. showModal ends the
 * showing of other overlays, joins the parent and enters the modal state; dismiss leaves both.
 * Escape and clicks lead to dismiss with result 0 where the subclass has switched them on.
 */
#include "OverlayDialogComponent.h"

#include "CommonLookAndFeel.h"

namespace Calypter::Common
{

OverlayDialogComponent::OverlayDialogComponent(const juce::String& title, const juce::Font& titleFont,
                                               juce::Justification titleJustification)
    : juce::Component(componentName)
{
    if (title.isNotEmpty())
    {
        titleLabel = std::make_unique<CachedGlyphLabel>(title, titleFont, juce::Justification::centredLeft);
        titleLabel->setJustificationType(titleJustification);
        titleLabel->setBorderSize(juce::BorderSize<int>(0));
        titleLabel->setColour(juce::Label::textColourId,
                              getLookAndFeel().findColour(CommonLookAndFeel::overlayTitleTextColourId));
        addAndMakeVisible(*titleLabel);
    }
    // Key presses go to the focused component, so keyPressed sees Escape only if the overlay can
    // take the focus.
    setWantsKeyboardFocus(true);
}

OverlayDialogComponent::~OverlayDialogComponent()
{
    titleBarComponent.reset();
    titleLabel.reset();
}

void OverlayDialogComponent::setPanelSize(int width, int height)
{
    panelBounds.setSize(width, height);
    resized();
}

void OverlayDialogComponent::setTitleBarComponent(std::unique_ptr<juce::Component> component)
{
    // An earlier component is deleted here, which also takes it out of the overlay; nullptr leaves
    // the title row without one.
    titleBarComponent = std::move(component);
    if (titleBarComponent != nullptr)
        addAndMakeVisible(*titleBarComponent);
    resized();
}

void OverlayDialogComponent::resized()
{
    const int panelWidth = panelBounds.getWidth();
    const int panelHeight = panelBounds.getHeight();
    // A panel of 480 by 180 in an overlay of 800 by 600 lands at (160, 210).
    panelBounds.setPosition(getWidth() / 2 - panelWidth / 2, getHeight() / 2 - panelHeight / 2);

    const int rowX = panelBounds.getX() + horizontalMargin;
    const int rowY = panelBounds.getY();
    int rowWidth = juce::jmax(panelWidth - 2 * horizontalMargin, 0);
    const int available = juce::jmax(panelHeight, 0);
    // The bottom margin comes off first: a panel 180 high gets the full 38, one 40 high gets 24,
    // and one of 16 or less gets 0.
    const int rowHeight = juce::jmin(maxTitleRowHeight, available - juce::jmin(bottomMargin, available));

    if (titleBarComponent != nullptr)
    {
        // The component is a square of at most 17 pixels, and the title gives up that width: a row
        // of 448 leaves 431 for the title. In a row narrower than the square, the title's width
        // becomes 0 and the square is centred on what there was.
        const int side = juce::jmin(rowHeight, 17);
        const int cut = juce::jmin(rowWidth, side);
        rowWidth -= cut;
        titleBarComponent->setBounds(rowX + rowWidth + (cut - side) / 2, rowY + (rowHeight - side) / 2, side, side);
    }
    titleRowBounds = { rowX, rowY, rowWidth, rowHeight };
    if (titleLabel != nullptr)
        titleLabel->setBounds(titleRowBounds);
}

void OverlayDialogComponent::paint(juce::Graphics& g)
{
    auto& lookAndFeel = getLookAndFeel();
    g.fillAll(lookAndFeel.findColour(CommonLookAndFeel::overlayDimmingColourId));
    g.setColour(lookAndFeel.findColour(CommonLookAndFeel::overlayPanelColourId));
    g.fillRect(panelBounds);
    g.setColour(lookAndFeel.findColour(CommonLookAndFeel::overlayBorderColourId));
    g.drawRect(panelBounds, 1);
}

void OverlayDialogComponent::showModal(juce::Component& parent, juce::ModalComponentManager::Callback* callback)
{
    // Overlays already showing give up their modal state first.
    auto& manager = *juce::ModalComponentManager::getInstance();
    // Collected first, because ending a modal state changes the list that the indices refer to.
    // The pointers turn null if an overlay is deleted in the meantime. This overlay is among them
    // when it is shown again while still modal.
    juce::Array<juce::Component::SafePointer<juce::Component>> showing;
    for (int i = 0; i < manager.getNumModalComponents(); ++i)
        if (auto* modal = manager.getModalComponent(i); modal != nullptr && modal->getName() == componentName)
            showing.add(modal);
    for (auto& modal : showing)
        if (modal != nullptr)
            modal->exitModalState(0);

    setVisible(true);
    // Joins the parent before asking for the keyboard focus, which a component that is not on
    // screen cannot take.
    parent.addAndMakeVisible(*this);
    toFront(true);
    enterModalState(true, callback, false);
}

void OverlayDialogComponent::dismiss(int result)
{
    // An overlay that lost its modal state to another one is still in its parent; dismissing it
    // then only removes it and gives no second result.
    if (isShowingModally())
        exitModalState(result);
    if (auto* parent = getParentComponent())
        parent->removeChildComponent(this);
}

bool OverlayDialogComponent::isShowingModally() const
{
    return juce::ModalComponentManager::getInstance()->isModal(this);
}

bool OverlayDialogComponent::keyPressed(const juce::KeyPress& key)
{
    // Escape with Shift, Ctrl or Alt is not handled and is passed on, as are other keys.
    const auto modifiers = key.getModifiers();
    if (closeOnEscape && key.getKeyCode() == juce::KeyPress::escapeKey && ! modifiers.isShiftDown()
        && ! modifiers.isCtrlDown() && ! modifiers.isAltDown())
    {
        dismiss(0);
        return true;
    }
    return false;
}

void OverlayDialogComponent::mouseDown(const juce::MouseEvent&)
{
    // The panel and the dimmed area count alike; a click that a child component takes does not
    // arrive here.
    if (closeOnClick)
        dismiss(0);
}

} // namespace Calypter::Common
