#include "Parameter/Modulation/BuiltInModulationSources.h"

#include "Parameter/Modulation/ModulationSource.h"
#include "Utility/SingletonHolder.h"

#include <string>

namespace Calypter
{
namespace
{

SingletonHolder<BuiltInModulationSources> holder;

/** "Off": no value, never active, category 0. */
class OffSource : public ModulationSource
{
public:
    OffSource() : ModulationSource("Off") {}
    FourFloats getValue(const ModulationSourceData*, int32_t) const override { return fourFloats(0.0f); }
    bool isActive(const ModulationSourceData*) const override { return false; }
    int32_t getCategory() const override { return CategoryOff; }
};

/** A source with one value in every lane. */
class ConstantSource : public ModulationSource
{
public:
    ConstantSource(const char* name, float laneValue) : ModulationSource(name), value(laneValue) {}
    FourFloats getValue(const ModulationSourceData*, int32_t) const override { return fourFloats(value); }

private:
    float value;
};

/** A source whose value the engine reads from the channel and voice records
    of ModulationSourceData. Those records do not reach the data yet, so it
    gives 0 in every lane. */
class ChannelSource : public ModulationSource
{
public:
    explicit ChannelSource(std::string name) : ModulationSource(std::move(name)) {}
    FourFloats getValue(const ModulationSourceData*, int32_t) const override { return fourFloats(0.0f); }
};

constexpr int32_t firstUnipolarCcId = 6;
constexpr int32_t firstBipolarCcId = 125;
constexpr int32_t numControllers = 119;

std::string unipolarControllerName(int controller)
{
    switch (controller)
    {
        case 1: return "CC 1: JS +Y";
        case 2: return "CC 2: JS -Y";
        case 4: return "CC 4: Pedal";
        case 11: return "CC 11: Expression";
        case 64: return "CC 64: Damper";
        case 65: return "CC 65: Portamento";
        case 66: return "CC 66: Sostenuto";
        case 67: return "CC 67: Soft Pedal";
        default: return "CC " + std::to_string(controller) + " (+)";
    }
}

std::string bipolarControllerName(int controller)
{
    if (controller == 16)
        return "CC 16 (+/-): Ribbon";
    return "CC " + std::to_string(controller) + " (+/-)";
}

struct NamedId
{
    int32_t id;
    const char* name;
};

constexpr NamedId channelSources[] = {
    {1, "Tempo"},
    {2, "Performance Note Count"},
    {3, "Performance Voice Count"},
    {244, "JS X/Pitch Bend"},
    {245, "JS X/Pitch Bend +"},
    {246, "JS X/Pitch Bend -"},
    {247, "Aftertouch"},
    {248, "Poly Aftertouch"},
    {249, "Gate"},
    {250, "Gate + Damper"},
    {251, "Note-On Trigger"},
    {252, "Note-On Trigger + Damper"},
    {253, "Program Note Count"},
    {254, "Program Voice Count"},
    {255, "Note Number"},
    {256, "Velocity"},
    {257, "Exp.Velocity"},
    {258, "Release Velocity"},
    {312, "Poly Legato"},
    {313, "Random 1 Unipolar"},
    {314, "Random 2 Unipolar"},
    {315, "Random 3 Bipolar"},
    {316, "Random 4 Bipolar"},
    {BuiltInModulationSources::patchVoiceCountId, "Patch Voice Count"},
};

} // namespace

BuiltInModulationSources* BuiltInModulationSources::getInstance()
{
    return holder.get([] { return new BuiltInModulationSources(); });
}

bool BuiltInModulationSources::isBuiltInId(int32_t sourceId)
{
    return (sourceId >= 0 && sourceId <= 258) || (sourceId >= 312 && sourceId <= 316);
}

BuiltInModulationSources::BuiltInModulationSources() : sources(patchVoiceCountId + 1)
{
    sources[0] = std::make_unique<OffSource>();
    sources[4] = std::make_unique<ConstantSource>("Constant Max", 1.0f);
    for (int controller = 1; controller <= numControllers; ++controller)
    {
        sources[firstUnipolarCcId + controller - 1] = std::make_unique<ChannelSource>(unipolarControllerName(controller));
        sources[firstBipolarCcId + controller - 1] = std::make_unique<ChannelSource>(bipolarControllerName(controller));
    }
    for (const NamedId& entry : channelSources)
        sources[static_cast<size_t>(entry.id)] = std::make_unique<ChannelSource>(entry.name);
}

BuiltInModulationSources::~BuiltInModulationSources()
{
    holder.clear(this);
}

ModulationSource* BuiltInModulationSources::find(int32_t sourceId) const
{
    if (!isBuiltInId(sourceId))
        return nullptr;
    return sources[static_cast<size_t>(sourceId)].get();
}

ModulationSource& BuiltInModulationSources::getPatchVoiceCount() const
{
    return *sources[patchVoiceCountId];
}

} // namespace Calypter
