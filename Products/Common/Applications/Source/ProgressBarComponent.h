#pragma once

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Calypter::Common
{

/** A flat progress bar whose value any thread may set, and which can also
    advance by itself on a timer.

    setProgress() may be called from any thread: the value is one atomic and
    the repaint is coalesced through the asynchronous updater, so any number of
    calls before the message thread runs produce one repaint of the latest
    value. Everything else (construction, the step, the busy flag, the timer,
    painting) belongs to the message thread. An owner never runs the timer while
    another thread sets the progress. */
class ProgressBarComponent : public juce::Component, public juce::AsyncUpdater, public juce::Timer
{
public:
    ProgressBarComponent();
    /** Stops the timer and drops a pending repaint. */
    ~ProgressBarComponent() override;

    /** Any thread. Clamps to 0..1; a value equal to the current one does
        nothing, any other is stored and repainted on the message thread. */
    void setProgress(double value);
    double getProgress() const { return progress.load(); }

    /** Amount added on each timer tick (message thread). */
    void setStep(double amount) { step = amount; }
    double getStep() const { return step; }

    /** The busy display: a moving segment that wraps around instead of a
        filled bar (message thread). */
    void setBusy(bool isBusy) { busy = isBusy; }
    bool isBusy() const { return busy; }

    /** Whether the timer, once it has filled the normal display, turns to the
        busy display (stepping by busySweepStep) instead of staying full
        (message thread). */
    void setBusyOnceFull(bool enabled) { busyOnceFull = enabled; }

    /** The step of the busy display that setBusyOnceFull turns to. */
    static constexpr double busySweepStep = 1.0 / 16.0;

    /** The area filled in green for a bar of width x height at a progress. */
    static juce::Rectangle<int> getFillArea(int width, int height, double progress, bool busy);

    void paint(juce::Graphics& g) override;
    void handleAsyncUpdate() override;
    /** Adds the step; the busy display wraps to 0 at 1, the normal one keeps
        growing and stays full, or turns busy (see setBusyOnceFull). */
    void timerCallback() override;

private:
    std::atomic<double> progress { 0.0 };
    double step = 0.0;
    bool busy = false;
    bool busyOnceFull = false;
};

} // namespace Calypter::Common
