#pragma once

#include "Parameter/ServerParameterDescriptor.h"

namespace Calypter
{

class ParameterTextConverter;
class ParameterStorageConverter;
class ModulationSourceData;

/** An integer descriptor that delegates text and storage conversion to
    converter objects (not owned; they must outlive the descriptor). Values
    are clipped to [getMinIntValue, getMaxIntValue], a range left to derived
    classes (0..0 here). */
class IntParameterDescriptor : public ServerParameterDescriptor
{
public:
    /** A null converter is replaced by the shared default (plain integers, identity storage). */
    IntParameterDescriptor(const char* name, const ParameterTextConverter* textConverter = nullptr,
                           const ParameterStorageConverter* storageConverter = nullptr);

    void clipValue(ParameterValue& value) const override;
    bool isValidValue(const ParameterValue& value) const override;
    ParameterType getType() const override { return TypeNumericInt; }
    /** The converter's integer, clipped. */
    ParameterValue convertTextToValue(const std::string& text) const override;
    /** The clipped value's text. */
    std::string convertValueToText(const ParameterValue& value) const override;
    int32_t getMaxTextLength() const override;
    std::string getUnitText() const override;
    ParameterValue convertValueToStorage(const ParameterValue& value) const override;
    ParameterValue convertValueFromStorage(const ParameterValue& value) const override;

    /** The control position of the parameter's modulated value for one voice
        (lane 0-3) of a voice vector; the current value when the parameter
        gives no modulated values. */
    float getModulatedControlPosition(const Object* parameter, const ModulationSourceData* voices,
                                      int32_t voiceIndex) const override;

    const ParameterTextConverter* getTextConverter() const { return textConverter; }
    const ParameterStorageConverter* getStorageConverter() const { return storageConverter; }
    /** Set while the descriptor is built; a null converter selects the default. */
    void setTextConverter(const ParameterTextConverter* converter);
    void setStorageConverter(const ParameterStorageConverter* converter);

    /** The value limited to the range, as an int value. */
    ParameterValue clipped(const ParameterValue& value) const;

private:
    const ParameterTextConverter* textConverter;
    const ParameterStorageConverter* storageConverter;
};

} // namespace Calypter
