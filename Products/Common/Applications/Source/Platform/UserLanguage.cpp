/*
 * Finds the display language by walking the locale variables until one yields a language tag, and
 * keeps the process's one source of it in a replaceable slot. The Japanese check asks whichever
 * instance is in that slot, so a replaced instance changes its answer too.
 */
#include "Platform/UserLanguage.h"

#include "Platform/ReplaceableInstance.h"

#include <cstdlib>

namespace Calypter::Common
{
namespace
{

using InstalledUserLanguage = ReplaceableInstance<UserLanguage, LocaleUserLanguage>;

} // namespace

const UserLanguage& UserLanguage::getInstance()
{
    return InstalledUserLanguage::get();
}

void UserLanguage::setInstance(std::unique_ptr<UserLanguage> language)
{
    InstalledUserLanguage::set(std::move(language));
}

juce::String LocaleUserLanguage::localeToLanguageTag(const juce::String& localeName)
{
    auto name = localeName.trim().upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false);
    if (name.isEmpty())
        return {};
    // The codeset is cut off by now, so "C.UTF-8" also arrives here as "C".
    if (name == "C" || name == "POSIX")
        return "en";
    return name.replaceCharacter('_', '-');
}

juce::String LocaleUserLanguage::getDisplayLanguage() const
{
    for (const char* variable : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == 0)
            continue;
        auto first = juce::String::fromUTF8(value).upToFirstOccurrenceOf(":", false, false);
        const auto tag = localeToLanguageTag(first);
        // An empty first entry, as in LANGUAGE=":ja", gives no tag, and the next variable is
        // tried.
        if (tag.isNotEmpty())
            return tag;
    }
    return {};
}

bool isJapaneseUserLanguage()
{
    const auto language = UserLanguage::getInstance().getDisplayLanguage();
    return language == "ja" || language.startsWith("ja-");
}

} // namespace Calypter::Common
