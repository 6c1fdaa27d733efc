#pragma once

#include "Object/StorableServerObject.h"
#include "Parameter/Modulation/ModulationBase.h"

#include "SubRate/Modulation/Modulation.pb.h"

#include <memory>
#include <string>

namespace Calypter
{

class ParameterBase;
class StringParameter;

/** A user modulation: a child of a modulatable parameter, named with its
    index. Besides "Source" and "Intensity" it has an "Intensity Mod Source"
    that scales the intensity and free-text "Notes". Both selectors take the
    source descriptor of the target's modulation context, when it has one.

    Stored as a ZarvProtocolMessage::Modulation under the storage type
    "Modulation" (the child type of every parameter); reading a buffer parses
    into a scratch arena, so a typical read allocates nothing on the heap.
*/
class Modulation : public StorableServerObject<ZarvProtocolMessage::Modulation, ModulationBase>
{
public:
    Modulation(const std::string& name, ParameterBase* parameter);
    ~Modulation() override;

    /** The descriptor of "Notes": texts of at most 256 bytes. */
    static ParameterDescriptor& getNotesDescriptor();

    ModulationSourceSelector& getIntensityModSourceSelector() const { return *intensityModSource; }
    StringParameter& getNotesParameter() const { return *notes; }
    int32_t getIntensityModSourceId() const override;

    /** The scaled intensity, times the intensity modulation source's value
        when one is selected (0 when it does not resolve). */
    FourFloats getIntensity(const ModulationSourceData* data) const override;

    /** The base fields, then intensity_mod_source with its output index and notes. */
    void writeToMessage(ZarvProtocolMessage::Modulation& message) const override;
    /** The base fields, then the intensity modulation source (its output
        index field as legacy index) and the notes, set with change type 2. */
    void readFromMessage(const ZarvProtocolMessage::Modulation& message) override;

    std::string getStorageTypeName() const override;

private:
    std::unique_ptr<ModulationSourceSelector> intensityModSource;
    std::unique_ptr<StringParameter> notes;
};

} // namespace Calypter
