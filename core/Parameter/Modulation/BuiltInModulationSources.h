#pragma once

#include "Utility/DeletedAtShutdown.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Calypter
{

class ModulationSource;

/** The modulation sources that exist once per process, whatever the
    context: "Off", "Tempo", the note and voice counts, "Constant Max", the
    MIDI controllers of a channel (unipolar and bipolar, 1 to 119), pitch
    bend, aftertouch, gates, note number and velocities, "Poly Legato", the
    four random sources, and "Patch Voice Count", which the voice contexts
    provide as their own.

    Created on first use (the engine's global setup creates it before
    processing starts) and deleted at shutdown; the look-ups only read and are
    safe on the engine's threads.
*/
class BuiltInModulationSources : public DeletedAtShutdown
{
public:
    static constexpr int32_t patchVoiceCountId = 317;

    /** The sources, created on first use; null only for a request made while
        they are being created. Any thread. */
    static BuiltInModulationSources* getInstance();
    /** The sources when they were made already; never creates them (the
        engine's threads look up through this). */
    static BuiltInModulationSources* getIfExists();
    /** The "Exp.Velocity" curve: table[velocity] / 65535 (velocity taken mod 128). */
    static float expVelocity(int32_t velocity);

    /** Ids that resolve here and never through a context: 0 to 258 and 312 to 316. */
    static bool isBuiltInId(int32_t sourceId);

    ~BuiltInModulationSources() override;

    /** The source of a built-in id; null for 5 and for ids that are not built in. */
    ModulationSource* find(int32_t sourceId) const;
    /** "Patch Voice Count" (id 317). */
    ModulationSource& getPatchVoiceCount() const;

private:
    BuiltInModulationSources();

    /** Indexed by source id, 0 to 317; empty entries for ids provided elsewhere. */
    std::vector<std::unique_ptr<ModulationSource>> sources;
};

/** The process-wide "Off" source (id 0): every lane 0, never active. Created
    with the built-in sources on first use. */
ModulationSource& getModulationSourceOff();

} // namespace Calypter
