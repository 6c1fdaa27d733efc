/*
 * Keeps the ordered list of voice models, with their labels and the largest working sizes gathered
 * as each one is added. Indices are positions in the list, so models are only appended. The
 * finders fall back to model 0, which the constructor puts in place before anything else can be
 * added.
 */
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include "SubRate/VoiceModels/VoiceModelOff.h"
#include "Utility/SingletonHolder.h"

#include <algorithm>
#include <stdexcept>

namespace Calypter
{
namespace
{
SingletonHolder<VoiceModelManager> holder;
} // namespace

VoiceModelManager* VoiceModelManager::getInstance()
{
    return holder.get([] { return new VoiceModelManager; });
}

VoiceModelManager::VoiceModelManager()
{
    addVoiceModel(std::make_unique<VoiceModelOff>());
}

VoiceModelManager::~VoiceModelManager()
{
    // Resetting one by one fixes the deletion order, which destroying a vector does not promise.
    for (auto& model : models)
        model.reset();
    models.clear();
    holder.clear(this);
}

void VoiceModelManager::addVoiceModel(std::unique_ptr<VoiceModelBase> model)
{
    if (model == nullptr)
        throw std::invalid_argument("VoiceModelManager::addVoiceModel: no model");
    const int32_t index = static_cast<int32_t>(models.size());
    // The index is set before the model is queried, so getLabel and the size queries can already
    // rely on getIndex.
    model->setIndex(index);
    labels.push_back(model->getLabel(index));
    const VoiceModelBase::StateSizes sizes = model->getStateSizes();
    maxima.patchState = std::max(maxima.patchState, sizes.patchState);
    maxima.second = std::max(maxima.second, sizes.second);
    maxima.third = std::max(maxima.third, sizes.third);
    // The maximum passed here already includes this model. With patch states of 100, 300 and 200
    // bytes added in turn, the calls get (100, 100), (300, 300) and (200, 300); earlier models are
    // not asked again when the maximum grows.
    const VoiceModelBase::SecondaryStateSizes secondary =
        model->getSecondaryStateSizes(sizes.patchState, maxima.patchState);
    maxima.secondaryFirst = std::max(maxima.secondaryFirst, secondary.first);
    maxima.secondarySecond = std::max(maxima.secondarySecond, secondary.second);
    models.push_back(std::move(model));
}

void VoiceModelManager::contextCreated(Context& context)
{
    for (const auto& model : models)
        model->contextCreated(context);
}

VoiceModelBase& VoiceModelManager::getVoiceModel(int32_t index) const
{
    if (index < 0 || index >= getNumVoiceModels())
        throw std::out_of_range("VoiceModelManager::getVoiceModel: no model " + std::to_string(index));
    return *models[static_cast<std::size_t>(index)];
}

VoiceModelBase& VoiceModelManager::findVoiceModelByUuid(const Poco::UUID& uuid) const
{
    for (const auto& model : models)
        if (model->getUuid() == uuid)
            return *model;
    return *models.front();
}

} // namespace Calypter

namespace Calypter
{

int32_t VoiceModelManager::findVoiceModelIndexByName(const std::string& name) const
{
    // Starting at 1 loses nothing, since 0 is also the result for no match; a caller therefore
    // cannot tell "Off" from an unknown name.
    for (size_t i = 1; i < models.size(); ++i)
        if (models[i]->getName() == name)
            return static_cast<int32_t>(i);
    return 0;
}

int32_t VoiceModelManager::findVoiceModelIndexByType(int32_t type) const
{
    for (size_t i = 1; i < models.size(); ++i)
        if (models[i]->getType() == type)
            return static_cast<int32_t>(i);
    return 0;
}

} // namespace Calypter
