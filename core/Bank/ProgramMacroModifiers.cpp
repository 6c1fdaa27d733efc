/*
 * Runs a program's macros: nine fixed ones, in groups that the product may offer, and a list of
 * assignable ones. The constructor settles which fixed macros are present; storage, the per-tick
 * update and the source lookup then test those same flags. One table, indexed by the Macro
 * enumeration, ties each fixed macro to its name and message field. The product's reserved count
 * limits updates and lookups but not storage, so reserved entries are still saved and loaded.
 */
#include "Bank/ProgramMacroModifiers.h"

#include "Parameter/NamedDescriptors.h"
#include "Parameter/PercentParameterDescriptor.h"
#include "Product/ProductBase.h"
#include "Product/ProductResources.h"

#include <algorithm>

namespace Calypter
{

namespace
{
using Message = ZarvProtocolMessage::ProgramMacroModifiers;
using FieldReader = const ZarvProtocolMessage::FloatParameter& (Message::*)() const;
using FieldWriter = ZarvProtocolMessage::FloatParameter* (Message::*)();

// Pairs a macro's name with pointers to the accessors of its message field, so one loop can store
// them all. Both pointers must name the same field, or a saved value would load into another
// macro.
struct MacroInfo
{
    const char* name;
    FieldReader read;
    FieldWriter write;
};

// In the order of the Macro enumeration: source id 271 + the enumerator.
const MacroInfo macroInfo[ProgramMacroModifiers::numMacros] = {
    {"Attack", &Message::eg_attack_time_signed_percent, &Message::mutable_eg_attack_time_signed_percent},
    {"Decay", &Message::eg_decay_time_signed_percent, &Message::mutable_eg_decay_time_signed_percent},
    {"Sustain", &Message::eg_sustain_level_signed_percent, &Message::mutable_eg_sustain_level_signed_percent},
    {"Release", &Message::eg_release_time_signed_percent, &Message::mutable_eg_release_time_signed_percent},
    {"Filter Cutoff", &Message::filter_frequency_signed_percent, &Message::mutable_filter_frequency_signed_percent},
    {"Filter Resonance", &Message::filter_resonance_signed_percent,
     &Message::mutable_filter_resonance_signed_percent},
    {"Filter EG Intensity", &Message::filter_eg_intensity_signed_percent,
     &Message::mutable_filter_eg_intensity_signed_percent},
    {"Pitch LFO Intensity", &Message::pitch_lfo_intensity_signed_percent,
     &Message::mutable_pitch_lfo_intensity_signed_percent},
    {"Pitch LFO Frequency", &Message::pitch_lfo_frequency_signed_percent,
     &Message::mutable_pitch_lfo_frequency_signed_percent},
};

// The order of the per-tick update.
constexpr ProgramMacroModifiers::Macro updateOrder[ProgramMacroModifiers::numMacros] = {
    ProgramMacroModifiers::FilterCutoff,      ProgramMacroModifiers::FilterResonance,
    ProgramMacroModifiers::FilterEgIntensity, ProgramMacroModifiers::Attack,
    ProgramMacroModifiers::Decay,             ProgramMacroModifiers::Sustain,
    ProgramMacroModifiers::Release,           ProgramMacroModifiers::PitchLfoFrequency,
    ProgramMacroModifiers::PitchLfoIntensity};

// Decides by position in the enumeration: 0 to 3 are envelope, 4 to 6 filter, 7 and 8 pitch LFO.
// Reordering the enumerators means changing these comparisons too.
bool groupOffered(const ProductCapabilities* product, int macro)
{
    if (product == nullptr)
        return false;
    if (macro <= ProgramMacroModifiers::Release)
        return product->hasEnvelopeMacroModifiers();
    if (macro <= ProgramMacroModifiers::FilterEgIntensity)
        return product->hasFilterMacroModifiers();
    return product->hasPitchLfoMacroModifiers();
}
} // namespace

ProgramMacroModifiers::ProgramMacroModifiers(ModulationContext* owner, const std::string& name)
    : TypedStorableObjectBase(name), productParts(ProductResources::installed()), assignable("Assignable", owner)
{
    const ProductCapabilities* product = productParts.capabilities;
    for (int i = 0; i < numMacros; ++i)
    {
        auto& macro = macros[static_cast<size_t>(i)];
        // Absent macros are initialised too, so getMacro has a set-up object to return for each
        // enumerator; only the present ones join the tree.
        macro.initialise(macroInfo[i].name, &NamedDescriptors::percentTenthsSigned(), ParameterValue(int32_t(0)), 1);
        present[static_cast<size_t>(i)] = groupOffered(product, i);
        if (present[static_cast<size_t>(i)])
            appendChild(&macro);
    }
    appendChild(&assignable);
}

ProgramMacroModifiers::~ProgramMacroModifiers()
{
    removeChildren(0, getNumChildren(), false);
}

int32_t ProgramMacroModifiers::reservedAssignableCount() const
{
    const ProductCapabilities* product = productParts.capabilities;
    // Never negative: the result is cast to size_t as a loop start, where -1 would become a huge
    // index and skip every entry.
    return product != nullptr ? std::max(product->getFirstAssignableMacroModifier(), 0) : 0;
}

void ProgramMacroModifiers::writeToMessage(Message& message) const
{
    for (int i = 0; i < numMacros; ++i)
        if (present[static_cast<size_t>(i)])
            ParameterBase::getFloatValueInto(macros[static_cast<size_t>(i)], *(message.*macroInfo[i].write)());
    const int count = assignable.getNumChildren();
    for (int i = 0; i < count; ++i)
        if (const auto* entry = assignable.getEntry(i))
            entry->writeToMessage(*message.add_assignable());
}

void ProgramMacroModifiers::readFromMessage(const Message& message)
{
    for (int i = 0; i < numMacros; ++i)
        if (present[static_cast<size_t>(i)])
            ParameterBase::setValueFromFloat(macros[static_cast<size_t>(i)], (message.*macroInfo[i].read)());
    // From a message with 40 entries, at most the first 32 are read.
    assignable.resize(std::min(message.assignable_size(), AssignableList::maxEntries));
    const int count = std::min(assignable.getNumChildren(), message.assignable_size());
    for (int i = 0; i < count; ++i)
        if (auto* entry = assignable.getEntry(i))
            entry->readFromMessage(message.assignable(i));
}

void ProgramMacroModifiers::updateMacroValues(const ModulationSourceData* voices)
{
    for (Macro macro : updateOrder)
        if (present[static_cast<size_t>(macro)])
            macros[static_cast<size_t>(macro)].updateValue(voices);
    // A paused list holds back only the assignable macros; the fixed ones have been updated by
    // now.
    if (assignable.getPauseDepth() != 0)
        return;
    // Fetched once, so the size and the entries come from the same array throughout the loop.
    const ServerObject::ChildArrayPtr entries = assignable.getChildArray();
    if (!entries)
        return;
    const size_t count = entries->size();
    // With 4 reserved, entries 0 to 3 are passed over and updating starts at entry 4.
    for (size_t i = static_cast<size_t>(reservedAssignableCount()); i < count; ++i)
        if (auto* entry = static_cast<ProgramAssignableMacroParameterModulation*>((*entries)[i]))
            entry->updateValue(voices);
}

ModulationSource* ProgramMacroModifiers::findMacroSource(int32_t sourceId) const
{
    if (productParts.product.load() == nullptr)
        return nullptr;
    // Source 275 gives 4, the filter cutoff. An absent fixed macro ends the search with null.
    const int32_t fixed = sourceId - firstFixedSourceId;
    if (fixed >= 0 && fixed < numMacros)
        return present[static_cast<size_t>(fixed)]
                   ? const_cast<MacroParameterModulationSource*>(&macros[static_cast<size_t>(fixed)])
                   : nullptr;
    // Source 285 gives index 5, which needs at most 5 reserved and at least 6 entries. Ids below
    // 271 give a negative index, rejected because the reserved count is at least 0.
    const int32_t index = sourceId - AssignableList::firstSourceId;
    if (index < reservedAssignableCount() || index >= assignable.getNumChildren())
        return nullptr;
    return assignable.getEntry(index);
}

} // namespace Calypter
