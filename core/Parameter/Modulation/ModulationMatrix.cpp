#include "Parameter/Modulation/ModulationMatrix.h"

#include "Parameter/DynamicSizeObjectGroupBase.h"
#include "Parameter/Modulation/Modulation.h"
#include "Parameter/Modulation/ModulationSourceSelector.h"
#include "Parameter/NamedDescriptors.h"
#include "Parameter/ObjectIdParameter.h"
#include "Parameter/ObjectIdParameterDescriptor.h"

namespace Calypter
{

// --- Row ------------------------------------------------------------------------

ModulationMatrix::Row::Row(const Object* target)
    : ServerObject(std::string()), targetSelector(std::make_unique<ObjectIdParameter>("Modulation Target"))
{
    addParameter(targetSelector.get(), "Modulation Target", &getObjectIdDescriptor(),
                 ParameterValue(static_cast<int64_t>(target != nullptr ? target->getId() : 0)), 0);
}

ModulationMatrix::Row::~Row()
{
    detachChildren();
}

void ModulationMatrix::Row::detachChildren()
{
    removeChildren(0, getNumChildren(), false);
}

ModulationBase* ModulationMatrix::Row::getModulation() const
{
    return nullptr;
}

// --- RowDynamic -----------------------------------------------------------------

ModulationMatrix::RowDynamic::RowDynamic(ModulationMatrix& owner, Modulation& shown)
    : Row(shown.getParent()), matrix(owner), alias(std::make_unique<ObjectIdParameter>("Modulation")),
      modulation(&shown), sourceSelector(&shown.getSourceSelector()),
      intensityModSourceSelector(&shown.getIntensityModSourceSelector())
{
    getTargetSelector().setEnabled(true);
    addParameter(alias.get(), "Modulation", &getObjectIdDescriptor(),
                 ParameterValue(static_cast<int64_t>(shown.getId())), 1);
    modulation->addListener(this);
    sourceSelector->addListener(this);
    intensityModSourceSelector->addListener(this);
}

ModulationMatrix::RowDynamic::~RowDynamic()
{
    stopListening();
    detachChildren();
}

void ModulationMatrix::RowDynamic::stopListening()
{
    if (sourceSelector != nullptr)
        sourceSelector->removeListener(this);
    if (intensityModSourceSelector != nullptr)
        intensityModSourceSelector->removeListener(this);
    if (modulation != nullptr)
        modulation->removeListener(this);
    sourceSelector = intensityModSourceSelector = nullptr;
    modulation = nullptr;
}

ModulationBase* ModulationMatrix::RowDynamic::getModulation() const
{
    return modulation;
}

void ModulationMatrix::RowDynamic::objectDeleted(Object* object)
{
    if (object == sourceSelector)
        sourceSelector = nullptr;
    if (object == intensityModSourceSelector)
        intensityModSourceSelector = nullptr;
    if (modulation != nullptr && object == static_cast<Object*>(modulation))
    {
        modulation = nullptr;
        alias->setValue(ParameterValue(int64_t(0)), ChangedInternallyDirect);
        // Deletes this row: nothing of it may be touched afterwards.
        matrix.removeRow(this);
    }
}

// --- ModulationMatrix -----------------------------------------------------------

ModulationMatrix::ModulationMatrix() : ServerObject("Modulation Matrix")
{
}

ModulationMatrix::~ModulationMatrix()
{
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

void ModulationMatrix::appendRow(std::unique_ptr<Row> row)
{
    if (!row)
        return;
    row->setName(DynamicSizeObjectGroupBase::getIndexName(getNumChildren()));
    Row* raw = row.release();
    appendChild(raw);
}

void ModulationMatrix::removeRow(Row* row)
{
    const int index = indexOfChild(row);
    if (index < 0)
        return;
    removeChildren(index, 1, true);
    const int count = getNumChildren();
    for (int i = index; i < count; ++i)
        if (Object* child = getChild(i))
            child->rename(DynamicSizeObjectGroupBase::getIndexName(i));
}

ModulationMatrix::Row* ModulationMatrix::findRowOf(const ModulationBase* modulation) const
{
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i)
        if (auto* row = dynamic_cast<Row*>(getChild(i)); row != nullptr && row->getModulation() == modulation)
            return row;
    return nullptr;
}

} // namespace Calypter
