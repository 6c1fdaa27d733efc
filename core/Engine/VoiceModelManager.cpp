/*
 * Keeps the voice models in a vector where a model's index equals its position, and hands out one
 * shared instance through a singleton holder. The constructor adds the "Off" model first, which
 * gives the UUID search its fallback.
 */
#include "Engine/VoiceModelManager.h"

#include "SubRate/VoiceModels/VoiceModelOff.h"
#include "Utility/SingletonHolder.h"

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
    // A vector's own destructor does not promise an order, so the models are reset one by one.
    for (auto& model : models)
        model.reset();
    holder.clear(this);
}

void VoiceModelManager::addVoiceModel(std::unique_ptr<VoiceModelBase> model)
{
    if (model == nullptr)
        throw std::invalid_argument("VoiceModelManager::addVoiceModel: no model");
    // The size before the push is the position the model is about to take.
    model->setIndex(static_cast<int32_t>(models.size()));
    models.push_back(std::move(model));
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
