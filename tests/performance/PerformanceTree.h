#pragma once

// A performance in a context's object tree (the root is the context's
// server), so that undo actions find their objects by path; one use of it is
// held, so that user edits are recorded for undo.
#include "Context/Context.h"
#include "Engine/EngineContext.h"
#include "Performance/Performance.h"
#include "Undo/UndoManager.h"

#include <memory>
#include <string>

struct PerformanceTree
{
    PerformanceTree()
    {
        context.setServer(&root);
        root.appendChild(performance.get());
        performance->addUse();
    }
    ~PerformanceTree()
    {
        root.removeChildren(0, root.getNumChildren(), false);
        Calypter::Context::WriteLock exclusive(context);
        performance.reset();
        context.setServer(nullptr);
    }

    Calypter::TrackList& tracks() { return performance->getTrackList(); }
    Calypter::BusList& buses() { return performance->getBusList(); }
    Calypter::UndoManager& undo() { return performance->getOwnUndoManager(); }
    Calypter::DynamicTrack& track(int index) { return *tracks().getSignal(index); }

    /** Sets the type of track index: by the user (undoable) or directly. */
    void setType(int index, Calypter::TrackType type, bool byUser = false)
    {
        track(index).getTypeParameter().setValue(Calypter::ParameterValue(static_cast<int32_t>(type)),
                                                 byUser ? Calypter::Object::ChangedByUserAction
                                                        : Calypter::Object::ChangedInternallyDirect);
    }
    void setName(Calypter::ServerObject& parameter, const std::string& name)
    {
        parameter.setValue(Calypter::ParameterValue(name), Calypter::Object::ChangedInternallyDirect);
    }

    Calypter::EngineContext context;
    Calypter::ServerObject root{""};
    std::unique_ptr<Calypter::Performance> performance =
        std::make_unique<Calypter::Performance>("Performance", context);
};
