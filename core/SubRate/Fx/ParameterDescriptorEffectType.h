#pragma once

#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"

namespace Calypter
{

class EffectAlgorithmManager;

/** The choice of an effect algorithm: the value is the algorithm's position
    in the effect algorithm manager's list, shown as its name and stored as
    its UUID, so that stored effects keep their algorithm when the list
    changes order. Hidden algorithms are no valid value. Text reads back as a
    plain integer position. */
class ParameterDescriptorEffectType : public IntParameterDescriptor
{
public:
    /** Stores the UUID of the algorithm at a position; reads back the
        position of the algorithm with that UUID, or 0 when none has it. Both
        directions throw std::out_of_range when there is no such position
        (an empty list). */
    class StorageConverter : public ParameterStorageConverter
    {
    public:
        ParameterValue convertValueToStorage(const ParameterDescriptor* descriptor,
                                             const ParameterValue& value) const override;
        ParameterValue convertValueFromStorage(const ParameterDescriptor* descriptor,
                                               const ParameterValue& stored) const override;
    };

    /** Reads the given list (not owned; it must outlive the descriptor), or
        the process-wide one when none is given. */
    explicit ParameterDescriptorEffectType(const char* name, const EffectAlgorithmManager* manager = nullptr);

    /** The number of algorithms - 1. */
    int32_t getMaxIntValue() const override;
    ParameterType getType() const override { return TypeStringList; }
    /** In range, and the algorithm at that position is not hidden. */
    bool isValidValue(const ParameterValue& value) const override;
    /** The name of the algorithm at the position, not clipped: throws
        std::out_of_range for a position outside the list. */
    std::string convertValueToText(const ParameterValue& value) const override;

    const EffectAlgorithmManager& getManager() const;

private:
    StorageConverter effectTypeStorageConverter;
    const EffectAlgorithmManager* manager;
};

} // namespace Calypter
