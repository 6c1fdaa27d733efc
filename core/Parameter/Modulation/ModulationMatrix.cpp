/*
 * Keeps a table of modulation routings as child rows and turns a user's new target in a dynamic
 * row into an undoable move. Rows enter through appendRow and listen to the object they show; when
 * that object reports its deletion, the row zeroes its alias and calls removeRow, which deletes it
 * and renumbers the rest. A move runs from createValueChangeAction to TargetChangeAction, which
 * edits the children of the two targets and leaves the rows to those deletion notices. Row
 * children are owned by unique_ptr members as well as linked into the object tree, so they must be
 * detached before those members are destroyed.
 */
#include "Parameter/Modulation/ModulationMatrix.h"

#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ObjectIdParameter.h"
#include "Parameter/ObjectIdParameterDescriptor.h"
#include "Parameter/IntParameter.h"
#include "Parameter/Modulation/ModulationContext.h"
#include "Parameter/ModulationTargetParameterDescriptor.h"

#include <cmath>

namespace Calypter
{

// --- TargetChangeAction ------------------------------------------------------------

using TargetChangeAction = ModulationMatrix::Row::TargetSelector::TargetChangeAction;

namespace
{

// Widens integer and float intensities to double so that one conversion formula serves both types.
double numberOf(const ParameterValue& value)
{
    return value.isFloat() ? static_cast<double>(value.toFloat()) : static_cast<double>(value.toInt());
}

} // namespace

// The base is initialised before the members, so it reads oldPath before the string is moved into
// oldTargetPath.
TargetChangeAction::TargetChangeAction(Context* context, std::string oldPath, int index, std::string newPath)
    : ObjectEditAction(context, oldPath), oldTargetPath(std::move(oldPath)), oldIndex(index),
      newTargetPath(std::move(newPath))
{
}

// Each sign is scaled by its own limit, so 0 stays 0 even when a range is not symmetric. From
// -100..100 to -12..24, 50 becomes 50 / 100 * 24 = 12, and -25 becomes -25 / -100 * -12 = -3.
double TargetChangeAction::convertIntensity(double x, double oldMinimum, double oldMaximum, double newMinimum,
                                            double newMaximum, bool newIsFloat)
{
    double converted = 0.0;
    if (x >= 0.0)
        converted = oldMaximum != 0.0 ? x / oldMaximum * newMaximum : 0.0;
    else
        converted = oldMinimum != 0.0 ? x / oldMinimum * newMinimum : 0.0;
    // An integer target takes the nearest whole number, with halves rounded away from zero: 7.92
    // becomes 8 and -2.5 becomes -3.
    return newIsFloat ? converted : std::round(converted);
}

bool TargetChangeAction::perform()
{
    // Both targets are looked up by path on every call, so the action keeps no pointer to them
    // between perform and undo.
    ServerObject* oldTarget = findObject(oldTargetPath);
    ServerObject* newTarget = findObject(newTargetPath);
    if (oldTarget == nullptr || newTarget == nullptr || oldIndex < 0 || oldIndex >= oldTarget->getNumChildren())
        return false;
    auto* moved = dynamic_cast<Modulation*>(oldTarget->getChild(oldIndex));
    const ParameterDescriptor* newTargetDescriptor = newTarget->getParameterDescriptor();
    const ParameterDescriptor* newIntensity =
        newTargetDescriptor != nullptr ? newTargetDescriptor->getModulationIntensityDescriptor() : nullptr;
    // All the checks come before the first change; a new target without an intensity descriptor
    // cannot take the modulation.
    if (moved == nullptr || newIntensity == nullptr)
        return false;
    const ParameterDescriptor* oldIntensityDescriptor = moved->getIntensityParameter().getParameterDescriptor();

    // The exact value is kept for undo because the conversion can lose precision: 33 of 100 moved
    // to an integer range up to 10 becomes 3, which would scale back to only 30.
    oldIntensity = moved->getIntensityValue();
    const bool newIsFloat = newIntensity->getType() == ParameterDescriptor::TypeNumericFloat;
    const double converted = convertIntensity(
        numberOf(oldIntensity), oldIntensityDescriptor->getMinIntValue(), oldIntensityDescriptor->getMaxIntValue(),
        newIntensity->getMinIntValue(), newIntensity->getMaxIntValue(), newIsFloat);
    const ParameterValue intensity =
        newIsFloat ? ParameterValue(static_cast<float>(converted)) : ParameterValue(static_cast<int32_t>(converted));
    // Both source ids are copied now because the moved modulation is deleted inside the edit
    // below.
    const int32_t sourceId = moved->getSourceId();
    const int32_t intensityModSourceId = moved->getIntensityModSourceId();
    // The new modulation is appended, so the child count before the edit is its index; undo finds
    // it again by this number.
    newIndex = newTarget->getNumChildren();

    // The lambda captures locals by reference and this flag is read right after the call, so the
    // edit has to finish before runStructuralEdit returns.
    bool created = false;
    runStructuralEdit(*newTarget, [&] {
        if (newTarget->createChildren(-1, 1, ChangedInternally) != 1)
            return;
        auto* added = dynamic_cast<Modulation*>(newTarget->getChild(newIndex));
        if (added == nullptr)
            return;
        created = true;
        added->getSourceSelector().setValue(ParameterValue(sourceId), ChangedInternally);
        added->getIntensityParameter().setValue(intensity, ChangedInternally);
        added->getIntensityModSourceSelector().setValue(ParameterValue(intensityModSourceId), ChangedInternally);
        // The old modulation is deleted last, once its replacement carries the sources and
        // intensity; if the creation fails, the early return leaves it in place.
        oldTarget->deleteChildren(oldIndex, 1, ChangedInternally);
    });
    return created;
}

bool TargetChangeAction::undo()
{
    ServerObject* oldTarget = findObject(oldTargetPath);
    ServerObject* newTarget = findObject(newTargetPath);
    if (oldTarget == nullptr || newTarget == nullptr || newIndex < 0 || newIndex >= newTarget->getNumChildren())
        return false;
    auto* moved = dynamic_cast<Modulation*>(newTarget->getChild(newIndex));
    if (moved == nullptr)
        return false;
    // The sources come from the modulation as it is now, while the intensity comes from the value
    // perform stored.
    const int32_t sourceId = moved->getSourceId();
    const int32_t intensityModSourceId = moved->getIntensityModSourceId();
    // If the old target has since lost children, the index is clamped to the end: old index 3 with
    // 2 children left inserts at 2.
    const int index = oldIndex <= oldTarget->getNumChildren() ? oldIndex : oldTarget->getNumChildren();

    bool inserted = false;
    runStructuralEdit(*newTarget, [&] {
        if (oldTarget->createChildren(index, 1, ChangedInternally) != 1)
            return;
        auto* restored = dynamic_cast<Modulation*>(oldTarget->getChild(index));
        if (restored == nullptr)
            return;
        inserted = true;
        restored->getSourceSelector().setValue(ParameterValue(sourceId), ChangedInternally);
        restored->getIntensityModSourceSelector().setValue(ParameterValue(intensityModSourceId), ChangedInternally);
        restored->getIntensityParameter().setValue(oldIntensity, ChangedInternally);
        // newIndex still points at the moved modulation here, because the insertion above went
        // into the other target's children.
        newTarget->deleteChildren(newIndex, 1, ChangedInternally);
    });
    return inserted;
}

// --- TargetSelector ----------------------------------------------------------------

ModulationMatrix::Row::TargetSelector::TargetSelector(Row& owner)
    : ObjectIdParameter("Modulation Target"), row(owner)
{
}

// Only a dynamic row that still shows a modulation gets a move; other rows fall back to the plain
// value change of the base class.
UndoableAction* ModulationMatrix::Row::TargetSelector::createValueChangeAction(const ParameterValue& value)
{
    ModulationBase* modulation = row.getModulation();
    auto* dynamicRow = dynamic_cast<RowDynamic*>(&row);
    if (dynamicRow == nullptr || modulation == nullptr)
        return ObjectIdParameter::createValueChangeAction(value);
    const auto* currentTarget = dynamic_cast<const ServerObject*>(modulation->getParent());
    // The value is the object id of the wanted target; a value that is neither int nor int64 is
    // looked up as id 0.
    ServerObject* newTarget = ServerObject::findObjectById(value.isInt() || value.isInt64() ? value.toInt64() : 0);
    // An unknown target, or the one the modulation already belongs to, produces no action at all.
    if (currentTarget == nullptr || newTarget == nullptr || newTarget == currentTarget)
        return nullptr;
    // The modulation is recorded as its parent's path plus its child index, not as a pointer,
    // since the move deletes it and creates another.
    return new TargetChangeAction(modulation->getContext(), currentTarget->getFullPath(),
                                  currentTarget->indexOfChild(modulation), newTarget->getFullPath());
}

// --- Row ------------------------------------------------------------------------

ModulationMatrix::Row::Row(const Object* target, ParameterDescriptor* targetDescriptor)
    : ServerObject(std::string()), targetSelector(std::make_unique<TargetSelector>(*this))
{
    // With no target the parameter starts at id 0. The selector becomes a child of the row while
    // targetSelector keeps ownership.
    addParameter(targetSelector.get(), "Modulation Target",
                 targetDescriptor != nullptr ? targetDescriptor : &getObjectIdDescriptor(),
                 ParameterValue(static_cast<int64_t>(target != nullptr ? target->getId() : 0)), 0);
}

ModulationMatrix::Row::~Row()
{
    detachChildren();
}

void ModulationMatrix::Row::detachChildren()
{
    // The false argument leaves the children alive, as their unique_ptr members delete them; the
    // matrix passes true for rows, which it does own.
    removeChildren(0, getNumChildren(), false);
}

ModulationBase* ModulationMatrix::Row::getModulation() const
{
    return nullptr;
}

// --- RowModulation --------------------------------------------------------------

ModulationMatrix::RowModulation::RowModulation(ModulationMatrix& owner, ModulationBase& shown, const Object* target,
                                               ParameterDescriptor* targetDescriptor)
    : Row(target, targetDescriptor), matrix(owner), modulation(&shown),
      alias(std::make_unique<ObjectAlias>("Modulation"))
{
    addParameter(alias.get(), "Modulation", &getObjectIdDescriptor(),
                 ParameterValue(static_cast<int64_t>(shown.getId())), 1);
    // Paired with removeListener in stopListening, which must run before the row goes, or the
    // modulation would notify a deleted listener.
    modulation->addListener(this);
}

ModulationMatrix::RowModulation::~RowModulation()
{
    // Virtual calls no longer reach a derived class at this point, so RowDynamic's destructor has
    // already released its own selectors.
    RowModulation::stopListening();
    // Must happen here and not only in the Row destructor, because the alias member is destroyed
    // before that one runs.
    detachChildren();
}

void ModulationMatrix::RowModulation::stopListening()
{
    if (modulation != nullptr)
        modulation->removeListener(this);
    // Clearing the pointer makes a second call harmless, which the chain of destructors relies on.
    modulation = nullptr;
}

ModulationBase* ModulationMatrix::RowModulation::getModulation() const
{
    return modulation;
}

void ModulationMatrix::RowModulation::objectDeleted(Object* object)
{
    if (modulation == nullptr || object != static_cast<Object*>(modulation))
        return;
    // The deleted object tells its listeners itself: only forget it here.
    modulation = nullptr;
    // This call is virtual: with modulation already null the base part does nothing, but a
    // RowDynamic still unregisters from the selectors that remain.
    stopListening();
    alias->setValue(ParameterValue(int64_t(0)), ChangedInternallyDirect);
    // Deletes this row: nothing of it may be touched afterwards.
    matrix.removeRow(this);
}

// --- RowDynamic -----------------------------------------------------------------

ModulationMatrix::RowDynamic::RowDynamic(ModulationMatrix& owner, Modulation& shown)
    : RowModulation(owner, shown, shown.getParent(), nullptr), sourceSelector(&shown.getSourceSelector()),
      intensityModSourceSelector(&shown.getIntensityModSourceSelector())
{
    getTargetSelector().setEnabled(true);
    sourceSelector->addListener(this);
    intensityModSourceSelector->addListener(this);
    // The base class received no target descriptor, so the plain object-id one is in place until
    // this call replaces it.
    updateTargetDescriptor();
}

// Take scopes A, B and C, where A is the modulation's own and C the top. A source provided by B
// selects B's descriptor; if no scope provides the source, the intensity modulation source is
// tried the same way, and failing that C is used.
void ModulationMatrix::RowDynamic::updateTargetDescriptor()
{
    if (modulation == nullptr)
        return;
    ModulationContext* own = modulation->getModulationScope();
    if (own == nullptr)
        return;
    const ModulationContext* display = own->findSourceContext(modulation->getSourceId());
    if (display == nullptr)
        display = own->findSourceContext(modulation->getIntensityModSourceId());
    if (display == nullptr)
    {
        display = own;
        while (display->getParentContext() != nullptr)
            display = display->getParentContext();
    }
    getTargetSelector().notifyValueDescriptorReassigned(&display->getTargetDescriptor());
}

void ModulationMatrix::RowDynamic::objectValueChanged(Object* object, int)
{
    // The null check matters because the selector pointers become null after stopListening, and a
    // null object would then compare equal to them.
    if (object != nullptr && (object == sourceSelector || object == intensityModSourceSelector))
        updateTargetDescriptor();
}

ModulationMatrix::RowDynamic::~RowDynamic()
{
    RowDynamic::stopListening();
}

void ModulationMatrix::RowDynamic::stopListening()
{
    if (sourceSelector != nullptr)
        sourceSelector->removeListener(this);
    if (intensityModSourceSelector != nullptr)
        intensityModSourceSelector->removeListener(this);
    // Nulling both pointers lets the destructor call this again after objectDeleted has already
    // done so.
    sourceSelector = intensityModSourceSelector = nullptr;
    RowModulation::stopListening();
}

void ModulationMatrix::RowDynamic::objectDeleted(Object* object)
{
    // A deleted selector is forgotten first, so that a later stopListening does not call
    // removeListener on it. The row itself stays until its modulation is deleted.
    if (object == sourceSelector)
        sourceSelector = nullptr;
    if (object == intensityModSourceSelector)
        intensityModSourceSelector = nullptr;
    // Must stay the last statement, since it may delete this row.
    RowModulation::objectDeleted(object);
}

// --- RowSource ------------------------------------------------------------------

ModulationMatrix::RowSource::RowSource(ModulationMatrix& owner, ModulationSourceSelector& shown,
                                       ParameterDescriptor* targetDescriptor)
    : Row(&shown, targetDescriptor), matrix(owner), selector(&shown),
      modulationNode(std::make_unique<ServerObject>("Modulation")),
      sourceAlias(std::make_unique<ObjectAlias>("Source"))
{
    // Builds the nesting row, "Modulation" node, "Source" alias; both inner objects stay owned by
    // this row's members.
    modulationNode->addParameter(sourceAlias.get(), "Source", &getObjectIdDescriptor(),
                                 ParameterValue(static_cast<int64_t>(shown.getId())), 1);
    appendChild(modulationNode.get());
    selector->addListener(this);
}

ModulationMatrix::RowSource::~RowSource()
{
    stopListening();
    // sourceAlias is declared after modulationNode and so is destroyed before it; detaching it
    // first keeps the node from holding a deleted child.
    modulationNode->removeChildren(0, modulationNode->getNumChildren(), false);
    detachChildren();
}

void ModulationMatrix::RowSource::stopListening()
{
    if (selector != nullptr)
        selector->removeListener(this);
    selector = nullptr;
}

void ModulationMatrix::RowSource::objectDeleted(Object* object)
{
    if (selector == nullptr || object != static_cast<Object*>(selector))
        return;
    stopListening();
    sourceAlias->setValue(ParameterValue(int64_t(0)), ChangedInternallyDirect);
    // Deletes this row: nothing of it may be touched afterwards.
    matrix.removeRow(this);
}

// --- ModulationMatrix -----------------------------------------------------------

ModulationMatrix::ModulationMatrix() : ServerObject("Modulation Matrix")
{
}

ModulationMatrix::~ModulationMatrix()
{
    // The true argument deletes the rows, whose ownership appendRow released into the child list.
    removeChildren(0, getNumChildren(), true);
}

ParameterDescriptor& ModulationMatrix::getObjectIdDescriptor()
{
    return NamedDescriptors::objectId();
}

void ModulationMatrix::addDynamicRow(Modulation& modulation)
{
    appendRow(std::make_unique<RowDynamic>(*this, modulation));
}

void ModulationMatrix::addModulationRow(ModulationBase& modulation, const Object& target, ModulationContext* context)
{
    // A null context passes a null descriptor on, and Row then uses the plain object-id
    // descriptor.
    appendRow(std::make_unique<RowModulation>(*this, modulation, &target,
                                              context != nullptr ? &context->getTargetDescriptor() : nullptr));
}

void ModulationMatrix::addSourceRow(ModulationSourceSelector& selector, ModulationContext* context)
{
    appendRow(std::make_unique<RowSource>(*this, selector,
                                          context != nullptr ? &context->getTargetDescriptor() : nullptr));
}

void ModulationMatrix::removeAllRows()
{
    removeChildren(0, getNumChildren(), true);
}

void ModulationMatrix::appendRow(std::unique_ptr<Row> row)
{
    if (!row)
        return;
    // The count before appending equals the index the row will get: with three rows present, the
    // new one is named "3".
    row->setName(DynamicSizeObjectGroupBase::getIndexName(getNumChildren()));
    Row* raw = row.release();
    appendChild(raw);
}

void ModulationMatrix::removeRow(Row* row)
{
    const int index = indexOfChild(row);
    // A row that is not a child of this matrix is left alone and not deleted.
    if (index < 0)
        return;
    removeChildren(index, 1, true);
    const int count = getNumChildren();
    // Only the rows behind the gap need new names: removing row 1 of 0 to 3 renames the old 2 to
    // "1" and the old 3 to "2". The row pointer is no longer valid here.
    for (int i = index; i < count; ++i)
        if (Object* child = getChild(i))
            child->rename(DynamicSizeObjectGroupBase::getIndexName(i));
}

ModulationMatrix::Row* ModulationMatrix::findRowOf(const ModulationBase* modulation) const
{
    const int count = getNumChildren();
    // Linear search that returns the first match. Rows showing no modulation, such as a RowSource,
    // report null, so a null argument matches the first of those.
    for (int i = 0; i < count; ++i)
        if (auto* row = dynamic_cast<Row*>(getChild(i)); row != nullptr && row->getModulation() == modulation)
            return row;
    return nullptr;
}

} // namespace Calypter
