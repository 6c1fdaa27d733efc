#pragma once

#include "ApplicationContext.h"

// An application context that names itself as the updater.
class UpdaterTestContext : public Calypter::Common::ApplicationContext
{
public:
    juce::String getApplicationName() const override { return "Zarv System Updater"; }
};
