#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Calypter::Common
{

class ApplicationContext;
class NewVersionDialog;

/** The main window content of the framework's tools that work with one
    instrument: the four hooks through which the application reports
    connections, and a connection panel with a centred status line shown while
    no instrument is connected. A subclass may delete the panel; every use
    checks for it.

    Message thread only. */
class ClientMainWindowComponentBase : public juce::Component
{
public:
    /** The status panel (component name "Connection"). */
    class ConnectionComponent : public juce::Component
    {
    public:
        ConnectionComponent();
        ~ConnectionComponent() override;

        /** The message line shows exactly when its text is not empty. */
        void setTexts(const juce::String& status, const juce::String& message);

        void paint(juce::Graphics& g) override;
        /** The status line at 40 % of the height, 30 high; the message line
            right below it, 30 high; both full width. */
        void resized() override;

        juce::Label& getStatusLabel() { return statusLabel; }
        juce::Label& getMessageLabel() { return messageLabel; }

    private:
        juce::Label statusLabel;
        juce::Label messageLabel;
    };

    explicit ClientMainWindowComponentBase(ApplicationContext& context);
    ~ClientMainWindowComponentBase() override;

    /** An instrument connected: status, hide the panel, lay out again. */
    virtual void deviceConnected();
    /** The connection closed: status, show the panel. */
    virtual void deviceDisconnected();
    /** True while an installation waits for the instrument to restart. */
    virtual bool isWaitingForDeviceRestart();
    /** Discovery's list changed: status. */
    virtual void deviceListChanged();

    /** Chooses the status and message texts and gives them to the panel when
        it exists. */
    void updateConnectionStatus();

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** Null after a subclass deleted it. */
    ConnectionComponent* getConnectionComponent() const { return connectionComponent.get(); }

    /** The offer of a newer version of the application, shown over this
        component by the application's newVersionAvailable. */
    NewVersionDialog& getNewVersionDialog() const { return *newVersionDialog; }

protected:
    /** Removes and deletes the connection panel. */
    void deleteConnectionComponent();

    ApplicationContext& context;

private:
    std::unique_ptr<ConnectionComponent> connectionComponent;
    std::unique_ptr<NewVersionDialog> newVersionDialog;
};

} // namespace Calypter::Common
