/*
 * Hosts the given content in a fixed-size native window that scrolls it through a viewport. The
 * constructor builds the viewport, restores the saved window state and moves the window if its
 * corner lies outside the display's user area, all before showing it. The destructor saves the
 * state, then detaches the parts from each other before deleting them. Preferences, settings and
 * key mappings come from the application context, whose settings and command manager may be null.
 */
#include "MainWindow.h"

#include "ApplicationContext.h"
#include "ScrollBarLookAndFeel.h"

namespace Calypter::Common
{

MainWindow::HidableTooltipWindow::HidableTooltipWindow(juce::Component* parent, ApplicationContext& appContext)
    : juce::TooltipWindow(parent, 700), context(appContext)
{
}

juce::String MainWindow::HidableTooltipWindow::getTipFor(juce::Component& component)
{
    // Read anew for each tip, so a changed preference takes effect without rebuilding the window;
    // an unset one counts as on.
    if (! context.getBoolPreference(ApplicationContext::enableTooltipsKey, true))
        return {};
    return juce::TooltipWindow::getTipFor(component);
}

MainWindow::MainWindow(ApplicationContext& appContext, const juce::String& title, juce::Component* content,
                       juce::MenuBarModel* menuModel)
    : juce::DocumentWindow(title,
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      context(appContext),
      tooltipWindow(this, appContext)
{
    setResizable(false, false);
    setUsingNativeTitleBar(true);
    setMenuBar(menuModel);

    viewport = std::make_unique<juce::Viewport>(juce::String());
    viewport->setSize(content != nullptr ? content->getWidth() : 0, content != nullptr ? content->getHeight() : 0);
    viewport->setScrollBarsShown(true, true, false, false);
    viewport->setScrollBarThickness(12);

    scrollBarLookAndFeel = std::make_unique<ScrollBarLookAndFeel>();
    scrollBarLookAndFeel->setColour(juce::ScrollBar::backgroundColourId, juce::Colours::black);
    viewport->getVerticalScrollBar().setLookAndFeel(scrollBarLookAndFeel.get());
    viewport->getHorizontalScrollBar().setLookAndFeel(scrollBarLookAndFeel.get());

    // The viewport takes ownership and deletes the content with itself; the window below only
    // borrows the viewport, which the unique_ptr owns.
    viewport->setViewedComponent(content, true);

    setContentNonOwned(viewport.get(), true);
    centreWithSize(getWidth(), getHeight());

    if (auto* settings = context.getUserSettings())
    {
        // Comes after the centring, so a saved state overrides it and an empty one leaves the
        // window centred.
        const auto state = settings->getValue(ApplicationContext::mainWindowKey);
        if (state.isNotEmpty())
            restoreWindowStateFromString(state);
    }

    const auto position = getScreenBounds();
    const auto& display = juce::Desktop::getInstance().getDisplays();
    if (const auto* screen = display.getDisplayForPoint(position.getTopLeft()))
    {
        juce::BorderSize<int> frame;
        if (auto* peer = getPeer())
            if (const auto size = peer->getFrameSizeIfPresent())
                frame = *size;
        const auto reachable = keepReachable(getBounds(), screen->userArea, frame);
        if (reachable != getBounds())
            setBounds(reachable);
    }

    if (auto* commandManager = context.getCommandManager())
        addKeyListener(commandManager->getKeyMappings());

    setVisible(true);
}

MainWindow::~MainWindow()
{
    if (auto* settings = context.getUserSettings())
        settings->setValue(ApplicationContext::mainWindowKey, getWindowStateAsString());

    if (auto* commandManager = context.getCommandManager())
        removeKeyListener(commandManager->getKeyMappings());

    // The scroll bars must drop the look-and-feel before it is deleted, and the window must let go
    // of the viewport before that is deleted along with the content.
    viewport->getVerticalScrollBar().setLookAndFeel(nullptr);
    viewport->getHorizontalScrollBar().setLookAndFeel(nullptr);
    setMenuBar(nullptr);
    clearContentComponent();
    scrollBarLookAndFeel.reset();
    viewport.reset();
}

juce::Rectangle<int> MainWindow::keepReachable(juce::Rectangle<int> bounds, juce::Rectangle<int> userArea,
                                               juce::BorderSize<int> frame)
{
    if (userArea.contains(bounds.getTopLeft()))
        return bounds;
    const int borders = frame.getTop() + frame.getBottom();
    // With a user area starting at (0, 25) and a frame of 28 above and 0 below, bounds of (-50,
    // 10, 600, 500) become (0, 53, 600, 472): the native title bar lies outside the bounds and
    // needs the room above them.
    return { userArea.getX(), userArea.getY() + borders, bounds.getWidth(), bounds.getHeight() - borders };
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

void MainWindow::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff000000));
}

juce::Component* MainWindow::getMainComponent() const
{
    return viewport != nullptr ? viewport->getViewedComponent() : nullptr;
}

} // namespace Calypter::Common
