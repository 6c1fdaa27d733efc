#pragma once

#include "Object/ServerObject.h"

#include <memory>

namespace Calypter
{

class BoolParameter;

/** The engine's debug settings, named "Debug Settings". So far it holds the
    "Enable Progress" switch (on at first): each change of it sets the
    process-wide progress switch that global progress items follow. */
class DebugSettings : public ServerObject
{
public:
    DebugSettings();
    ~DebugSettings() override;

    BoolParameter& getEnableProgress() const { return *enableProgress; }

    void onChildValueChanged(Object* child, int changeType) override;

private:
    std::unique_ptr<BoolParameter> enableProgress;
};

} // namespace Calypter
