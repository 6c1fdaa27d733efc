/*
 * Builds the content of the About box and shows it in a modal dialog window. The constructor loads
 * the picture and fills both labels once; showAboutDialog gives the component its fixed size,
 * which makes the toolkit call resized to place the labels, and paint draws the gradient and the
 * picture behind them. The dialog window only borrows the component, so the owner has to keep it
 * and can show it again later.
 */
#include "AboutComponent.h"

#include "ApplicationBase.h"
#include "BinaryData.h"
#include "Platform/WindowManager.h"

#include <algorithm>
#include <ctime>

namespace Calypter::Common
{

juce::Image loadResourceImage(const juce::String& resourceName)
{
    if (resourceName.isEmpty())
        return {};
    int size = 0;
    const char* data = BinaryData::getNamedResource(resourceName.toRawUTF8(), size);
    if (data == nullptr || size <= 4)
        return {};
    // The cache finds a picture by the address of its data, so asking twice for the same resource
    // can return the image already decoded.
    return juce::ImageCache::getFromMemory(data, size);
}

AboutComponent::AboutComponent(const juce::String& imageResourceName)
    : image(loadResourceImage(imageResourceName)),
      copyrightLabel("Copyright", getCopyrightText(getCurrentYear())),
      versionLabel("Version")
{
    // Without an application object the version built into the program is shown instead.
    juce::String version;
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        version = app->getApplicationVersion();
    else
        version = ZARV_APPLICATION_VERSION;
    versionLabel.setText("Version: " + version, juce::dontSendNotification);

    copyrightLabel.setJustificationType(juce::Justification::left);
    versionLabel.setJustificationType(juce::Justification::right);
    addAndMakeVisible(copyrightLabel);
    addAndMakeVisible(versionLabel);
}

juce::String AboutComponent::getCopyrightText(int currentYear)
{
    // The sign is written as its UTF-8 bytes, so it has to go through fromUTF8. For 2024 the text
    // after it starts with "2020-2024".
    return juce::String::fromUTF8("\xc2\xa9 ") + juce::String(firstCopyrightYear) + "-" + juce::String(currentYear) + " "
         + companyName;
}

int AboutComponent::getCurrentYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr)
        return 1900;
    // tm_year counts from 1900, so a stored 124 gives 2024.
    return local.tm_year + 1900;
}

void AboutComponent::showAboutDialog()
{
    const int width = 600;
    const int height = 400;
    setSize(width, height);

    juce::String name = ZARV_APPLICATION_NAME;
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        name = app->getApplicationName();

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "About " + name;
    options.dialogBackgroundColour = juce::Colour(0xff262626);
    // Non-owned: the window deletes itself on closing but leaves this component alone.
    options.content.setNonOwned(this);
    options.escapeKeyTriggersCloseButton = true;
    // Without a window manager nobody draws the native title bar: the
    // toolkit's own then gives the box its title and its close button.
    options.useNativeTitleBar = isWindowManagerRunning();
    options.resizable = false;
    options.componentToCentreAround = nullptr;
    if (auto* window = options.launchAsync())
    {
        // The toolkit sizes the window before it switches to the native title
        // bar, which leaves a frame's worth of extra space: fit it again.
        window->setContentComponentSize(width, height);
        // The refit changed the outer size, so the window is centred again with its frame
        // included.
        window->centreWithSize(window->getWidth(), window->getHeight());
        // A callback can only be attached to a component that is already modal, so this has to
        // follow launchAsync. The modal manager owns the callback.
        juce::ModalComponentManager::getInstance()->attachCallback(window,
                                                                   ApplicationBase::focusMainWindowWhenClosed());
    }
}

void AboutComponent::resized()
{
    // The labels share a strip 20 pixels high inside a 10 pixel margin. At 600 x 400, a is 580, b
    // is 380, r is 20 and half is 290: both labels lie at y 370, one from x 10 to 300, the other
    // from 300 to 590. The limits at 0 keep a tiny component from giving negative sizes.
    const int a = std::max(getWidth() - 20, 0);
    const int b = std::max(getHeight() - 20, 0);
    const int r = std::min(b, 20);
    const int half = std::min(a, static_cast<int>(a * 0.5));
    copyrightLabel.setBounds(10, b - r + 10, half, r);
    versionLabel.setBounds(half + 10, b - r + 10, a - half, r);
}

void AboutComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4c4c4c), 0.0f, 0.0f, juce::Colour(0xff1f1f1f),
                                           static_cast<float>(w), static_cast<float>(h), false));
    g.fillAll();

    if (image.isValid())
    {
        // The picture is drawn at half its pixel size and centred: 800 x 400 pixels become 400 x
        // 200 at position (100, 100) in the 600 x 400 box.
        const int iw = image.getWidth() / 2;
        const int ih = image.getHeight() / 2;
        g.drawImage(image, juce::Rectangle<float>(static_cast<float>((w - iw) / 2), static_cast<float>((h - ih) / 2),
                                                  static_cast<float>(iw), static_cast<float>(ih)),
                    juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop);
    }
}

} // namespace Calypter::Common
