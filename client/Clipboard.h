#pragma once

#include "Object/ParameterValue.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Calypter
{

class Client;
class Object;

/** The client application's copy-and-paste store for model objects.

    Objects are copied in their stored form (writeToBuffer) together with
    their storage type name, and pasted back with readFromBufferWithUndo onto
    objects of the same type, or as new children of a container that can hold
    that type. A paste can open one named undo transaction on the first
    target's undo manager that holds all its changes. A second store copies
    and pastes the modulation routings of parameters.

    Works only through the generic object interface, so it serves remote and
    server objects alike. With a client, each new child waits for a server
    checkpoint (up to 1000 ms) before it is written, so that the new remote
    child is known here. Called on one thread (the application's message
    thread); the calls on remote objects block.
*/
class Clipboard
{
public:
    static constexpr int checkpointTimeoutMs = 1000;

    /** client: used to wait for checkpoints while pasting; may be null; not
        owned, must outlive the clipboard. */
    explicit Clipboard(Client* client);
    ~Clipboard();

    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    /** Copies one object; its display name is the text of its "Name" child
        when that is a text parameter, else its name. False (content kept)
        when the object has no storage type or does not serialise. */
    bool copy(Object* object, const std::string& context);
    /** Copies several objects of one storage type, in order. Without a
        display name the content is named after the type plus "s". False
        (content kept) for no objects, mixed types or a failed serialisation. */
    bool copyObjects(const std::vector<Object*>& objects, const std::optional<std::string>& displayName,
                     const std::string& context);
    /** Adds the value and the routings (Source, Intensity, Intensity Mod
        Source) of each parameter to a content of exactly one object. What was
        stored before a failure stays. */
    bool copyModulation(const std::vector<Object*>& parameters);
    /** Sets each parameter's value and routings from the stored ones (change
        type 2); the stored list must match the parameters one to one. */
    bool pasteModulation(const std::vector<Object*>& parameters);

    /** A content of the same context that the object can take: an object of
        the stored type, or a container that can create a child of it. */
    bool canPaste(Object* object, const std::string& context) const;
    /** Pastes the content.
        Container case (one target, not of the stored type): creates one child
        per buffer at the end of the target, as far as childLimit allows, and
        writes the buffers into them; false when the target cannot hold the
        type or already is at or over the limit.
        Overwrite case (otherwise): writes the buffers into the targets of the
        stored type in turn (reusing them cyclically when there are more
        targets), then the remaining buffers into the siblings after the last
        target, creating children at the end when they run out and stopping
        at childLimit; a sibling of another type ends the paste with false.
        With withTransaction, the first target's undo manager opens a
        transaction named transactionName, or "Paste <type> '<display name>'
        to '<first target's name>'". childLimit 0 means no limit. False when a
        precondition fails or a write fails; the work done stays (inside the
        open transaction). */
    bool paste(const std::vector<Object*>& targets, bool withTransaction,
               const std::optional<std::string>& transactionName, int childLimit);

    /** The stored storage type name; empty without content. */
    std::string getTypeName() const;
    /** The stored display name; empty without content. */
    std::string getDisplayName() const;
    /** The number of stored objects. */
    int getNumBuffers() const;

private:
    struct Routing
    {
        ParameterValue source;
        ParameterValue intensity;
        ParameterValue intensityModSource;
    };
    struct ModulationData
    {
        ParameterValue value;
        std::vector<Routing> routings;
    };
    struct Content
    {
        std::string storageTypeName;
        std::string context;
        std::string displayName;
        std::vector<std::string> buffers;
        std::vector<ModulationData> modulation;
    };

    bool pasteIntoContainer(Object& container, int childLimit);
    bool pasteOverwriting(const std::vector<Object*>& targets, int childLimit);
    void beginTransaction(Object& first, bool withTransaction, const std::optional<std::string>& name);
    /** A new child at the end of the parent (recorded for undo), or null. */
    Object* createChildAtEnd(Object& parent);
    void waitForServer();
    /** Writes the buffer into the object; false when the types differ or the write fails. */
    bool writeBuffer(Object& object, const std::string& buffer);

    Client* const client;
    std::unique_ptr<Content> content;
};

} // namespace Calypter
