/*
 * Keeps the registered effect algorithms in a vector whose positions are the run-time indices,
 * with a side map from type id to position. The constructor registers the bypass before anything
 * else can be added, so the UUID lookup can fall back on position 0. Entries are appended and not
 * removed before destruction, so a position once given stays valid.
 */
#include "SubRate/Fx/EffectAlgorithmManager.h"

#include "SubRate/Fx/EffectAlgorithmBypass.h"
#include "Utility/SingletonHolder.h"

#include <stdexcept>

namespace Calypter
{
namespace
{
SingletonHolder<EffectAlgorithmManager> holder;
} // namespace

EffectAlgorithmManager* EffectAlgorithmManager::getInstance()
{
    return holder.get([] { return new EffectAlgorithmManager; });
}

EffectAlgorithmManager::EffectAlgorithmManager()
{
    registerAlgorithm(std::make_unique<EffectAlgorithmBypass>(), false);
}

EffectAlgorithmManager::~EffectAlgorithmManager()
{
    // Explicit resets fix the order of deletion, which a vector's own destructor does not promise.
    for (Entry& entry : entries)
        entry.algorithm.reset();
    holder.clear(this);
}

void EffectAlgorithmManager::registerAlgorithm(std::unique_ptr<EffectAlgorithmBase> algorithm, bool hidden)
{
    if (algorithm == nullptr)
        throw std::invalid_argument("EffectAlgorithmManager::registerAlgorithm: no algorithm");
    // Index and map entry both read the size before push_back: with 3 entries present the new
    // algorithm gets position 3.
    algorithm->setIndex(getNumAlgorithms());
    typeIdToIndex.emplace(algorithm->getTypeId(), getNumAlgorithms());
    entries.push_back(Entry{std::move(algorithm), hidden});
}

const EffectAlgorithmManager::Entry& EffectAlgorithmManager::entryAt(int32_t index) const
{
    if (index < 0 || index >= getNumAlgorithms())
        throw std::out_of_range("EffectAlgorithmManager: no algorithm at position " + std::to_string(index));
    return entries[static_cast<size_t>(index)];
}

EffectAlgorithmBase& EffectAlgorithmManager::getAlgorithm(int32_t index) const
{
    return *entryAt(index).algorithm;
}

bool EffectAlgorithmManager::isHidden(int32_t index) const
{
    return entryAt(index).hidden;
}

int32_t EffectAlgorithmManager::findIndexOfTypeId(int32_t typeId) const
{
    const auto found = typeIdToIndex.find(typeId);
    return found != typeIdToIndex.end() ? found->second : -1;
}

EffectAlgorithmBase& EffectAlgorithmManager::findAlgorithm(const Poco::UUID& typeUuid) const
{
    for (const Entry& entry : entries)
        if (entry.algorithm->getTypeUuid() == typeUuid)
            return *entry.algorithm;
    return getAlgorithm(0);
}

} // namespace Calypter
