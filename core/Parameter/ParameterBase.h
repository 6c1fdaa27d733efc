#pragma once

#include "Parameter/DynamicSizeObjectGroupBase.h"

#include <string>

namespace Calypter
{

/** A dynamic group with a parameter descriptor: the leaves of the model tree
    that clients read and set. Its dynamic children are its modulations (at
    most 31, and none when the descriptor cannot modulate).

    Built in two steps: the constructor, then initialise (until then the
    descriptor is the null descriptor).
*/
class ParameterBase : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int maxNumModulations = 31;

    explicit ParameterBase(const std::string& name = std::string());
    /** Notifies objectDeleted first, then deletes the modulations. */
    ~ParameterBase() override;

    /** Stores a copy of the name, the enabled flag (enabled exactly when 1) and
        the descriptor (the null descriptor for null; not owned, must outlive
        the parameter), then stores the initial value without notification. */
    void initialise(const std::string& name, ParameterDescriptor* descriptor, const ParameterValue& initialValue,
                    int enabled);

    /** Takes a new descriptor: notifies, re-clips the value with it and tells
        the modulations. Nothing happens for the descriptor already held. */
    void notifyValueDescriptorReassigned(ParameterDescriptor* descriptor);

    std::string getChildStorageTypeName() const override;
    ParameterDescriptor* getParameterDescriptor() const override;
    /** Only from an object with a value: the value (change type 2), then the
        number of modulations, then child by name. */
    void copyFrom(const Object* other) override;
    int getNumCreatableChildren(int count) const override;
    int getMaxNumChildren() const override;
    /** A new Modulation named with the index text. */
    ServerObject* createChild(int index) override;

private:
    ParameterDescriptor* descriptor;
};

} // namespace Calypter
