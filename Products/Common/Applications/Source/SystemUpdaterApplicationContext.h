#pragma once

#include "ApplicationContext.h"

namespace Calypter::Common
{

/** The updater's context. Its constructor installs the updater's look and feel
    with the Roboto font, loads the Japanese translation for a Japanese user and
    creates the instrument client. */
class SystemUpdaterApplicationContext : public ApplicationContext
{
public:
    SystemUpdaterApplicationContext();

    juce::String getApplicationName() const override;
    juce::String getAboutImageName() const override;

    /** Installs the embedded Japanese table as the process's translation when the
        user's language is Japanese and the Japanese font is embedded; true when
        it did. */
    static bool installJapaneseTranslationIfWanted();
};

/** The products the updater serves, in order. */
const juce::StringArray& getServedProducts();

} // namespace Calypter::Common
