#pragma once

#include "Object/ParameterValue.h"
#include "Utility/ListenerList.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Calypter
{

class Object;
class ParameterControlTaper;
class ModulationSourceData;
class ParameterDescriptor;
struct ControlSegment;

/** Told of a descriptor's changes (ParameterDescriptor::Listener). */
class ParameterDescriptorListener
{
public:
    virtual ~ParameterDescriptorListener() = default;
    /** The descriptor's range, texts, groups or other properties changed. */
    virtual void parameterDescriptorChanged(ParameterDescriptor*) {}
    /** The descriptor is being destroyed. */
    virtual void parameterDescriptorDeleted(ParameterDescriptor*) {}
};

/** The description of the values one parameter may take: type, range,
    modulation, undo, text and storage conversions, valid values and value
    groups.

    Descriptors are shared by many parameters and read from several threads;
    the base class keeps only its listener list as changeable state, guarded by
    its own mutex. A derived class that changes its range or texts at run time
    guards that state itself and announces it with notifyChanged().
*/
class ParameterDescriptor
{
public:
    /** The framework's parameter types. Values 6 to 8 differ from their wire numbers. */
    enum ParameterType
    {
        TypeNumericInt = 0,
        TypeNumericFloat = 1,
        TypeString = 2,
        TypeStringList = 3,
        TypeToggle = 4,
        TypeDatabaseSelector = 5,
        TypeDatabaseUuidSelector = 6,
        TypeObjectAlias = 7,
        TypeObjectSelector = 8
    };

    /** Observer of a descriptor. Not owned by the descriptor: whoever adds a
        listener removes it before destroying it. */
    using Listener = ParameterDescriptorListener;

    using ListenerCallback = std::function<void(Listener*, ParameterDescriptor*)>;

    /** name is not copied: it must outlive the descriptor (usually a static text). */
    explicit ParameterDescriptor(const char* name = "", int64_t id = 0);
    /** Tells every listener parameterDescriptorDeleted before anything is torn down. */
    virtual ~ParameterDescriptor();

    ParameterDescriptor(const ParameterDescriptor&) = delete;
    ParameterDescriptor& operator=(const ParameterDescriptor&) = delete;

    virtual ParameterValue getMinValue() const;
    virtual ParameterValue getMaxValue() const;
    virtual int32_t getMinIntValue() const;
    virtual int32_t getMaxIntValue() const;
    /** Changes the value in place so that it lies in the descriptor's range. */
    virtual void clipValue(ParameterValue& value) const;
    /** Empties the list, then appends every valid int of the range, ascending,
        and returns true. A range of more than maxListedValidValues integers is
        not listed: the list stays empty and the answer is false (ask
        isValidValue for single values instead). */
    virtual bool getValidValues(std::vector<ParameterValue>& values) const;
    /** How many stored units one coarse relative step moves. */
    virtual int32_t getCoarseStepSize() const;
    /** The value moved by a number of encoder steps; not clipped. */
    virtual ParameterValue getValueByRelativeSteps(const ParameterValue& value, int32_t steps,
                                                   bool coarseChange) const;
    /** True for integer parameters, whose edits may go through the edit-transaction path. */
    virtual bool isContinuous() const;
    virtual bool allowsUndo() const;
    virtual bool isValidValue(const ParameterValue& value) const;
    virtual ParameterType getType() const = 0;
    virtual bool canModulate() const;
    virtual ParameterDescriptor* getModulationIntensityDescriptor() const;
    virtual Object* getModulationSourceObject(int32_t sourceId) const;
    /** The descriptor's control taper, owned by the descriptor; null when linear. */
    virtual ParameterControlTaper* getControlTaper() const;
    virtual int32_t getMinModulationValue() const;
    virtual int32_t getMaxModulationValue() const;
    virtual ParameterValue convertTextToValue(const std::string& text) const = 0;
    virtual std::string convertValueToText(const ParameterValue& value) const = 0;
    /** 0 means no limit. */
    virtual int32_t getMaxTextLength() const;
    virtual std::string getUnitText() const;
    virtual int32_t getValueGroup(const ParameterValue& value) const;
    virtual int32_t getNumValueGroups() const;
    virtual const char* getValueGroupName(int32_t index) const;
    virtual ParameterValue convertValueToStorage(const ParameterValue& value) const;
    virtual ParameterValue convertValueFromStorage(const ParameterValue& value) const;
    /** For database selectors: the record types offered, a list ended by 0; null otherwise. */
    virtual const int32_t* getAssociatedDatabaseTypes() const;
    virtual Object* getAssociatedRootObject() const;
    virtual bool isAssociatedLeafObject(Object* object) const;
    /** Calls the callback once for each listener (dispatch rules in the .cpp). */
    virtual void notifyListeners(const ListenerCallback& callback);

    /** Largest number of integers that getValidValues and the discrete values list. */
    static constexpr int64_t maxListedValidValues = 65536;

    /** The control position (0.0 to 1.0) of a value: through the taper, the
        discrete values or linearly over the range. */
    float convertValueToControlPosition(const ParameterValue& value) const;
    /** The control position of parameter's modulated value for one voice
        (lane 0-3) of voices: here the position of its current value (0 for
        none); descriptors of modulatable values compute it. */
    virtual float getModulatedControlPosition(const Object* parameter, const ModulationSourceData* voices,
                                              int32_t voiceIndex) const;
    /** The value at a control position; snap rounds the result to a step that
        fits the curve's slope times scale (not with discrete values). */
    ParameterValue convertControlPositionToValue(float position, bool snap = false, float scale = 1.0f) const;

    /** Appends the listener unless it is already registered. Any thread. */
    void addListener(Listener* listener);
    /** Removes the listener; during a dispatch its entry is blanked instead. Any thread. */
    void removeListener(Listener* listener);
    /** Tells every listener parameterDescriptorChanged. */
    void notifyChanged();

    int64_t getId() const { return id; }
    const char* getName() const { return name; }
    const std::vector<int32_t>& getDiscreteValues() const { return discreteValues; }

    /** The int of a value: its 32-bit integer when it is an int, else 0. */
    static int32_t intOf(const ParameterValue& value) { return value.isInt() ? value.toInt() : 0; }

protected:
    void setId(int64_t newId) { id = newId; }
    /** name is not copied: it must outlive the descriptor. */
    void setName(const char* newName) { name = newName != nullptr ? newName : ""; }
    /** Fills the discrete values with every valid integer of the range,
        ascending; leaves them empty for a range of more than
        maxListedValidValues integers. Not thread-safe: call while the
        descriptor is built or otherwise unshared. */
    void updateDiscreteValues();
    void clearDiscreteValues() { discreteValues.clear(); }

private:
    int64_t id;
    const char* name;

    ListenerList<Listener> listeners;

    std::vector<int32_t> discreteValues;
};

} // namespace Calypter
