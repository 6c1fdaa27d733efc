#pragma once

#include "Parameter/ReadOnlyIntParameter.h"

#include <cstdint>
#include <string>

namespace Calypter
{

class Context;

/** How far a long task has come, as a read-only int parameter holding a
    percentage (0 to 100) that clients read and watch like any parameter.

    setTotal, addDone and setDone update the counts and publish the value with
    setValue (change type 2) under the write lock of the item's context. A
    total of 0 or below publishes 0.
*/
class ProgressItem : public ReadOnlyIntParameter
{
public:
    ProgressItem(const std::string& name, int32_t total);

    void setTotal(int32_t total, bool reset);
    void addDone(int32_t units);
    void setDone(int32_t units);
    /** Computes and publishes the value without taking the lock. */
    void publish();

    int32_t getTotal() const { return total; }
    int32_t getDone() const { return done; }

    /** The percentage for done of total; 0 when total is 0 or below. */
    static int32_t percentOf(int32_t done, int32_t total);

private:
    template <typename Update>
    void updateAndPublish(Update update);

    int32_t total;
    int32_t done = 0;
};

/** The server object named "Progress" of an engine context, under which the
    global progress items appear. It answers its context, so that its items
    publish under that context's write lock. */
class ProgressManager : public ServerObject
{
public:
    explicit ProgressManager(Context* context = nullptr);
    ~ProgressManager() override;

    Context* getContext() const override;

private:
    Context* const context;
};

/** A progress item that also appears as the last child of its context's
    progress manager, while the process-wide progress switch is on. */
class GlobalProgressItem : public ProgressItem
{
public:
    GlobalProgressItem(Context& context, const std::string& name, int32_t total);

    /** The process-wide progress switch (on at start). */
    static void setProgressEnabled(bool enabled);
    static bool isProgressEnabled();
};

} // namespace Calypter
