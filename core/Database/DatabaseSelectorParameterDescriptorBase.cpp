/*
 * Holds the table of selector kinds and ties each descriptor to the sound library. A descriptor
 * joins the library's listeners when built and leaves them when destroyed. In between, sounds
 * added, removed or changed all end in notifyChanged, since the names and the range a selector
 * offers are read from the table.
 */
#include "Database/DatabaseSelectorParameterDescriptorBase.h"


namespace Calypter
{

namespace
{

// Each row's data type followed by the ending 0; row 0 has only the 0.
constexpr int32_t typeLists[DatabaseSelectorParameterDescriptorBase::numSelectorKinds][2] = {
    {0, 0},  {1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},  {9, 0},
    {10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {19, 0}};

// The row number is both the data type code and the index into typeLists, so the order must stay.
// The registries accept 0..19 by a constant of their own, which must agree with the number of rows
// here.
const DatabaseSelectorParameterDescriptorBase::SelectorKind
    kinds[DatabaseSelectorParameterDescriptorBase::numSelectorKinds] = {
        {"Unknown Selector (Invalid)", typeLists[0], true},
        {"Sample Selector", typeLists[1], true},
        {"Multisample Selector", typeLists[2], true},
        {"Multisample Set Selector", typeLists[3], true},
        {"Program Selector", typeLists[4], true},
        {"Performance Selector", typeLists[5], false},
        {"Arpeggio Pattern Selector", typeLists[6], true},
        {"Piano Type Selector", typeLists[7], true},
        {"Scale Selector", typeLists[8], true},
        {"Wave Sequence Selector", typeLists[9], true},
        {"Step Sequence Selector", typeLists[10], true},
        {"Classic Vector EG Selector", typeLists[11], true},
        {"Effect Selector", typeLists[12], true},
        {"RSG Master Control Selector", typeLists[13], true},
        {"RSG Timing Lane Selector", typeLists[14], true},
        {"RSG Value Lane Selector", typeLists[15], true},
        {"Sound List Selector", typeLists[16], true},
        {"Multi Lane Step Sequence Selector", typeLists[17], true},
        {"Whirla Physics", typeLists[18], true},
        {"Wave Table", typeLists[19], true}};

} // namespace

const DatabaseSelectorParameterDescriptorBase::SelectorKind&
DatabaseSelectorParameterDescriptorBase::selectorKind(int32_t index)
{
    // Not checked here: getDatabaseSelector and getDatabaseUuidSelector test the index with
    // isRecordType first.
    return kinds[index];
}

DatabaseSelectorParameterDescriptorBase::DatabaseSelectorParameterDescriptorBase(const char* name,
                                                                                 const int32_t* types, bool undo)
    : ServerParameterDescriptor(name), associatedDataTypes(types), allowUndo(undo)
{
    if (SoundLibraryBase* library = SoundLibraryBase::getLocal())
        library->addListener(this);
}

DatabaseSelectorParameterDescriptorBase::~DatabaseSelectorParameterDescriptorBase()
{
    // The registries keep their descriptors until exit, when the library may already be gone,
    // hence the lookup that creates nothing.
    if (SoundLibraryBase* library = SoundLibraryBase::getExistingLocal())
        library->removeListener(this);
}

// The row ids are not used: any change may alter the range or a name, so listeners are told just
// that something changed.
void DatabaseSelectorParameterDescriptorBase::soundsAdded(SoundLibraryBase&, const SoundLibraryBase::RowIds&)
{
    notifyChanged();
}

void DatabaseSelectorParameterDescriptorBase::soundsRemoved(SoundLibraryBase&, const SoundLibraryBase::RowIds&)
{
    notifyChanged();
}

void DatabaseSelectorParameterDescriptorBase::soundsChanged(SoundLibraryBase&, const SoundLibraryBase::RowIds&)
{
    notifyChanged();
}

SoundDatabase* DatabaseSelectorParameterDescriptorBase::soundDatabase()
{
    // Asked anew at each call, because the library may get its table after the descriptor was
    // built.
    SoundLibraryBase* library = SoundLibraryBase::getExistingLocal();
    return library != nullptr ? library->getDatabase() : nullptr;
}

} // namespace Calypter
