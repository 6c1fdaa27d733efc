/*
 * Passes the recall to the object itself, while the base class does the saving and the undo.
 */
#include "Object/RecallDefaultSettingsAction.h"

#include "Object/ServerObject.h"

namespace Calypter
{

RecallDefaultSettingsAction::RecallDefaultSettingsAction(ServerObject& object) : RecallActionBase(object)
{
}

bool RecallDefaultSettingsAction::recall(ServerObject& object)
{
    return object.recallDefaultSettings();
}

} // namespace Calypter
