#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <dirent.h>

namespace ZarvTest
{
namespace
{

// Without a window manager some of the toolkit's requests fail with X errors
// (BadAtom and the like); the default handler would end the test program.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

class XErrorHandlerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { XSetErrorHandler(ignoreXError); }
};

[[maybe_unused]] auto* const xEnvironment = ::testing::AddGlobalTestEnvironment(new XErrorHandlerEnvironment);

} // namespace

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return predicate();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return true;
}

void pumpMessages(int durationMs)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(durationMs);
}

TemporaryHome::TemporaryHome()
{
    folder = juce::File::createTempFile("home");
    folder.createDirectory();
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
    {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value != nullptr ? value : std::string("\x01"));
    }
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", folder.getChildFile("data").getFullPathName().toRawUTF8(), 1);
}

TemporaryHome::~TemporaryHome()
{
    for (const auto& [name, value] : saved)
    {
        if (value == "\x01")
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    folder.deleteRecursively();
}

juce::File TemporaryHome::getPreferencesFile() const
{
    return folder.getChildFile("config/ZARV/Zarv System Updater/Zarv System Updater.preferences");
}

ScopedLanguage::ScopedLanguage(const juce::String& tag)
{
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    Calypter::Common::UserLanguage::setInstance(std::make_unique<FixedLanguage>(tag));
}

ScopedLanguage::~ScopedLanguage()
{
    juce::LocalisedStrings::setCurrentMappings(nullptr);
    Calypter::Common::UserLanguage::setInstance(nullptr);
}

int countProcessThreads()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (auto* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

std::vector<ShownAlert> getAlertWindows()
{
    std::vector<ShownAlert> alerts;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
        {
            // The description is the title, ". " and the message.
            const auto message = alert->getDescription().substring(alert->getName().length() + 2);
            alerts.push_back({ alert->getName(), message, alert->getAlertType() });
        }
    return alerts;
}

void dismissAlertWindows()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i)))
            alert->exitModalState(0);
    waitUntil([] { return getAlertWindows().empty(); }, 2000);
}

} // namespace ZarvTest
