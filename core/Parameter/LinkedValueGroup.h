#pragma once

#include "Object/ServerObject.h"

#include <string>

namespace Calypter
{

/** An object whose child parameters constrain each other: while linking is
    on, a child's proposed value passes constrainChildValue before it is
    stored, and childValueChanged runs after it was stored (and may set other
    children). Operations that set several children at once switch linking
    off for their duration (ScopedLinkingOff), so that intermediate states
    are not constrained.

    Used on the edit side, like any change of the tree.
*/
class LinkedValueGroup : public ServerObject
{
public:
    /** Switches a group's linking off and, on every way out, back to what it was. */
    class ScopedLinkingOff
    {
    public:
        explicit ScopedLinkingOff(LinkedValueGroup& group);
        ~ScopedLinkingOff();

        ScopedLinkingOff(const ScopedLinkingOff&) = delete;
        ScopedLinkingOff& operator=(const ScopedLinkingOff&) = delete;

    private:
        LinkedValueGroup& group;
        const bool wasLinking;
    };

    /** Linking is on. */
    explicit LinkedValueGroup(const std::string& name);

    bool isLinking() const { return linking; }
    void setLinking(bool shouldLink) { linking = shouldLink; }

    /** May change the value proposed for a child; nothing here. */
    virtual void constrainChildValue(Object* child, ParameterValue& proposedValue);
    /** A child's value was stored; nothing here. */
    virtual void childValueChanged(Object* child);

    /** constrainChildValue while linking is on. */
    void onChildValueAboutToChange(Object* child, ParameterValue& newValue) override;
    /** childValueChanged while linking is on. */
    void onChildValueChanged(Object* child, int changeType) override;

private:
    bool linking = true;
};

} // namespace Calypter
