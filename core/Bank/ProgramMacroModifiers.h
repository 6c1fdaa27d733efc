#pragma once

#include "Bank/MacroParameterModulationSource.h"
#include "Bank/ProgramAssignableMacroParameterModulation.h"
#include "Bank/ProgramMacroModifiers.pb.h"
#include "Object/TypedStorableObjectBase.h"
#include "Parameter/Modulation/AssignableMacroParameterModulationList.h"

#include <array>
#include <cstdint>

namespace Calypter
{

class ModulationContext;
class ModulationSource;
class ModulationSourceData;
struct ProductResources;

/** "Macro Modifiers" of a program: the fixed macros of the groups the
    product offers (EG, filter, pitch LFO; source ids 271 to 279) and the
    list "Assignable" of up to 32 macros (ids 280 to 311). The product
    decides once, at construction, which fixed macros are children; all nine
    exist throughout. The first assignable macros the product reserves are
    neither updated nor offered as sources here.

    updateMacroValues and findMacroSource run on the program's sub-rate
    thread and only read the tree; storage and edits on the edit side. */
class ProgramMacroModifiers : public TypedStorableObjectBase<ZarvProtocolMessage::ProgramMacroModifiers, ServerObject>
{
public:
    using Message = ZarvProtocolMessage::ProgramMacroModifiers;
    using AssignableList = AssignableMacroParameterModulationList<ProgramAssignableMacroParameterModulation, 32, 280>;

    enum Macro
    {
        Attack,
        Decay,
        Sustain,
        Release,
        FilterCutoff,
        FilterResonance,
        FilterEgIntensity,
        PitchLfoIntensity,
        PitchLfoFrequency,
        numMacros
    };
    static constexpr int32_t firstFixedSourceId = 271;

    /** owner: the program's modulation context (not owned, may be null). */
    explicit ProgramMacroModifiers(ModulationContext* owner, const std::string& name = "Macro Modifiers");
    ~ProgramMacroModifiers() override;

    /** The present groups' fields, then one assignable entry per macro. */
    void writeToMessage(Message& message) const override;
    /** The present groups' fields (absent: 0 without modulations); the
        assignable list takes as many entries as the message has (at most 32). */
    void readFromMessage(const Message& message) override;

    /** Once per sub-rate tick: every present fixed macro, then the offered
        assignable macros unless the list is paused. */
    void updateMacroValues(const ModulationSourceData* voices);
    /** The macro of a source id from 271 to 311 that is present and offered; null otherwise. */
    ModulationSource* findMacroSource(int32_t sourceId) const;

    bool isPresent(Macro macro) const { return present[static_cast<size_t>(macro)]; }
    MacroParameterModulationSource& getMacro(Macro macro) { return macros[static_cast<size_t>(macro)]; }
    const MacroParameterModulationSource& getMacro(Macro macro) const { return macros[static_cast<size_t>(macro)]; }
    AssignableList& getAssignable() { return assignable; }
    const AssignableList& getAssignable() const { return assignable; }

private:
    /** The product's reserved count; 0 without a product. */
    int32_t reservedAssignableCount() const;

    std::array<MacroParameterModulationSource, numMacros> macros;
    /** The parts of the installed product. */
    const ProductResources& productParts;
    std::array<bool, numMacros> present{};
    AssignableList assignable;
};

} // namespace Calypter
