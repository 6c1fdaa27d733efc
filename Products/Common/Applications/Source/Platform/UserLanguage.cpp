#include "Platform/UserLanguage.h"

#include <cstdlib>

namespace Calypter::Common
{
namespace
{

std::unique_ptr<UserLanguage>& installedLanguage()
{
    static std::unique_ptr<UserLanguage> language;
    return language;
}

} // namespace

const UserLanguage& UserLanguage::getInstance()
{
    auto& language = installedLanguage();
    if (language == nullptr)
        language = std::make_unique<LocaleUserLanguage>();
    return *language;
}

void UserLanguage::setInstance(std::unique_ptr<UserLanguage> language)
{
    installedLanguage() = std::move(language);
}

juce::String LocaleUserLanguage::localeToLanguageTag(const juce::String& localeName)
{
    auto name = localeName.trim().upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false);
    if (name.isEmpty())
        return {};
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
