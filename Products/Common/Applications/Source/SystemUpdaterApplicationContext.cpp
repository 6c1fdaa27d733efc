/*
 * Prepares what the updater needs before its window exists: colours and font, the translation and
 * the instrument client, all set up in the constructor. It also supplies the names and the list of
 * products served.
 */
#include "SystemUpdaterApplicationContext.h"

#include "BinaryData.h"
#include "InstrumentClientFactory.h"
#include "Platform/UserLanguage.h"
#include "UpdaterLookAndFeel.h"

namespace Calypter::Common
{

const juce::StringArray& getServedProducts()
{
    static const juce::StringArray products { "Zarv morphline", "Zarv quadrix", "Zarv tidewell" };
    return products;
}

SystemUpdaterApplicationContext::SystemUpdaterApplicationContext()
{
    auto lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
    lookAndFeel->setColour(juce::ListBox::outlineColourId, juce::Colour(0xffb3b3b3));
    lookAndFeel->setColour(CommonLookAndFeel::listRowEvenColourId, juce::Colour(0x10ffffff));
    lookAndFeel->setColour(CommonLookAndFeel::listRowOddColourId, juce::Colour(0x05ffffff));

    // TRANS looks a text up at the moment it runs, so the table has to be in place before
    // components fetch their titles in their constructors.
    installJapaneseTranslationIfWanted();

    setLookAndFeel(std::move(lookAndFeel), CommonLookAndFeel::getRobotoFont());

    setClient(InstrumentClientFactory::create());
}

juce::String SystemUpdaterApplicationContext::getApplicationName() const
{
    return ZARV_APPLICATION_NAME;
}

juce::String SystemUpdaterApplicationContext::getAboutImageName() const
{
    return "ZarvSystemUpdater_png";
}

bool SystemUpdaterApplicationContext::installJapaneseTranslationIfWanted()
{
    if (! isJapaneseUserLanguage() || ! CommonLookAndFeel::hasJapaneseFontResource())
        return false;

    int size = 0;
    // The lookup returns nullptr for a name that is not embedded; the texts then stay
    // untranslated.
    const char* data = BinaryData::getNamedResource("jaJP_txt", size);
    if (data == nullptr)
        return false;

    const auto text = juce::String::fromUTF8(data, size);
    // setCurrentMappings takes ownership of the new table and deletes the one before it. The false
    // keeps key lookup case-sensitive.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(text, false));
    return true;
}

} // namespace Calypter::Common
