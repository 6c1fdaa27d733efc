#pragma once

#include "Object/RecallActionBase.h"

namespace Calypter
{

/** Recalls the default settings of the object's storage type. */
class RecallDefaultSettingsAction : public RecallActionBase
{
public:
    explicit RecallDefaultSettingsAction(ServerObject& object);

    bool recall(ServerObject& object) override;
};

} // namespace Calypter
