#pragma once

namespace Calypter
{

class Voice;
struct VoiceNoteRecord;

/** What a note record tells the listener its voice follows (a vector
    envelope, which sits above the notes): the voice starts sounding or is
    freed, or the record goes back without a voice. Engine thread only;
    allocates nothing. PerformanceVectorEG implements it. */
class VoiceNoteListener
{
public:
    virtual ~VoiceNoteListener() = default;

    /** The record's voice will follow the listener: it becomes the record's
        listener and one more note is pending. */
    virtual void linkNote(VoiceNoteRecord& record) = 0;
    /** The voice starts sounding. */
    virtual void addVoice(Voice& voice) = 0;
    /** The voice is freed. */
    virtual void removeVoice(Voice& voice) = 0;
    /** A linked record went back to its pool without a voice. */
    virtual void dropPendingNote() = 0;
};

} // namespace Calypter
