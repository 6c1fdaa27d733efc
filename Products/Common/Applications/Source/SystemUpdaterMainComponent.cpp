#include "SystemUpdaterMainComponent.h"

#include "ApplicationContext.h"

namespace Calypter::Common
{

SystemUpdaterMainComponent::SystemUpdaterMainComponent(ApplicationContext& appContext)
    : context(appContext)
{
    setSize(800, 600);
}

void SystemUpdaterMainComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff262626));
}

} // namespace Calypter::Common
