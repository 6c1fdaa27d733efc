#pragma once

#include "Performance/Tracks/OutputBusSelector.h"

namespace Calypter
{

class AudioBusRegistry;
class Context;

/** An audio track's "Audio Input Source": "None", then the engine's audio
    inputs, the performance's buses and the engine's outputs; never a track.
    Stored inputs are found by their name, so a changed order of the
    engine's inputs keeps the choice; an input that is gone reads as "None".
    The performance's routing follows its value. Threads as its base. */
class InputSignalSelector : public MixerSignalSelector
{
public:
    /** The engine's audio inputs (fixed in number after start-up). */
    class InputSourceGroup : public SourceGroup
    {
    public:
        InputSourceGroup(const AudioBusRegistry* registry, int32_t groupIndex);
        /** {1, the input's index, 0}. */
        MixerSignal getSignal(int32_t item) const override;
        /** The input's display name. */
        std::string getEntryName(int32_t item) const override;
        /** An input identifier with the input's (internal) name. */
        void writeIdentifier(int32_t item, Identifier& identifier) const override;
        /** An input identifier whose name an input of the engine has. */
        bool matchIdentifier(const Identifier& identifier, int32_t& item) const override;

    private:
        const AudioBusRegistry* registry;
    };

    /** The selector of a track of performance (may be null) in context. */
    InputSignalSelector(Context* context, PerformanceServices* performance);
    ~InputSignalSelector() override;

    BusSourceGroup* getBusGroup() const override { return const_cast<BusSourceGroup*>(&busGroup); }
    BusSourceGroup& getBusSourceGroup() { return busGroup; }
    /** Buses report sub-index 0 to this selector. */
    int32_t getBusSubIndex() const override { return 0; }

private:
    InputSourceGroup inputGroup;
    BusSourceGroup busGroup;
    OutputBusSelector::OutputSourceGroup outputGroup;
};

} // namespace Calypter
