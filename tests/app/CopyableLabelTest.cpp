/*
 * Checks the Copy and Paste menu of a label against notes held by a simulated instrument. The
 * notes live in the simulator's tree, the application context's client reaches them over loopback,
 * and the label works on whichever proxy its binding hands out. A paste therefore has to travel to
 * the server before the note's own text changes. The clipboard belongs to the application context,
 * so labels with different bindings share it.
 */
#include "AppTestSupport.h"

#include "CopyableCachedGlyphLabel.h"
#include "InstrumentSimulator.h"
#include "InstrumentTestSupport.h"
#include "RemoteObject.h"
#include "SystemUpdaterApplicationContext.h"

#include "API/Message/ObjectPath.pb.h"
#include "Context/Context.h"
#include "Object/ServerObject.h"
#include "Object/TypedStorableObjectBase.h"
#include "Undo/UndoManager.h"

#include <gtest/gtest.h>

using namespace Calypter::Common;

namespace
{

/** A stored note: its text travels as the path of an object-path message. */
class Note : public Calypter::TypedStorableObjectBase<ZarvProtocolMessage::ObjectPath, Calypter::ServerObject>
{
public:
    // The name is also the last part of the path by which SetUp asks for the proxy, as in
    // "|Notes|Source".
    Note(const std::string& name, std::string initialText) : TypedStorableObjectBase(name), text(std::move(initialText))
    {
    }

    void writeToMessage(ZarvProtocolMessage::ObjectPath& message) const override { message.set_path(text); }
    void readFromMessage(const ZarvProtocolMessage::ObjectPath& message) override { text = message.path(); }

    std::string text;
};

/** A subtree of the instrument's tree with the undo manager of its edits. */
class NoteFolder : public Calypter::ServerObject
{
public:
    explicit NoteFolder(Calypter::Context& owner) : ServerObject("Notes"), context(owner) {}
    // The notes are members of the fixture, so they are taken out of the folder before it goes.
    ~NoteFolder() override { removeChildren(0, getNumChildren(), false); }

    Calypter::Context* getContext() const override { return &context; }
    Calypter::UndoManagerBase* getUndoManager() override { return &undoManager; }
    bool takesUndoableEdits() const override { return true; }

    Calypter::UndoManager undoManager { 1000, 0 };

private:
    Calypter::Context& context;
};

// Stands in for the owner of a label. The object is null until a test sets it, which is the
// unbound case, and the context text ends up in the menu items and in the name of the undo step.
class Binding : public CopyableBinding
{
public:
    Binding(ApplicationContext& appContext, std::string contextText) : context(appContext), text(std::move(contextText)) {}

    Calypter::Object* getObject() override { return object; }
    ApplicationContext& getContext() override { return context; }
    std::string getContextText() override { return text; }

    // Not owned: the proxy reference in the fixture keeps the object alive while it is bound.
    Calypter::Object* object = nullptr;

private:
    ApplicationContext& context;
    std::string text;
};

/** The label with its menu answer reachable. */
class TestLabel : public CopyableCachedGlyphLabel
{
public:
    using CopyableCachedGlyphLabel::CopyableCachedGlyphLabel;
    using CopyableCachedGlyphLabel::handleMenuResult;
};

// Lists the items as number and text, such as "4100 Copy Note", so one comparison covers the
// order, the numbers and the wording. A null menu gives an empty list, just like a menu without
// items, so tests for "no menu" compare the pointer instead.
juce::StringArray itemsOf(const juce::PopupMenu* menu)
{
    juce::StringArray texts;
    if (menu == nullptr)
        return texts;
    juce::PopupMenu::MenuItemIterator items(*menu);
    while (items.next())
        texts.add(juce::String(items.getItem().itemID) + " " + items.getItem().text);
    return texts;
}

/** The label bound to proxies of two notes of the framework's server, reached
    over tcp loopback by the application context's own client. */
class CopyableLabelTest : public ::testing::Test
{
protected:
    // The tree is put together before SetUp starts the simulator, so it is complete when the
    // client asks for its paths.
    CopyableLabelTest()
    {
        Calypter::Testing::InstrumentSimulator::Options options;
        options.storageRoot = storage.path;
        options.pingIntervalMs = 100;
        simulator = std::make_unique<Calypter::Testing::InstrumentSimulator>(options);
        notes = std::make_unique<NoteFolder>(simulator->getContext());
        notes->appendChild(&source);
        notes->appendChild(&target);
        simulator->getServer().appendChild(notes.get());

        context.initialise("Zarv System Updater", "1.0.3");
        label.setBounds(0, 0, 200, 20);
        parent.setSize(300, 100);
        parent.addAndMakeVisible(label);
        parent.addToDesktop(0);
        parent.setVisible(true);
    }
    // The client's side is taken down first: menus, then proxies, then the connection. Only then
    // is the folder removed, under the engine's lock. The lock ends with this body, while the
    // simulator it refers to still exists, because members are destroyed afterwards.
    ~CopyableLabelTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        sourceProxy.reset();
        targetProxy.reset();
        if (auto* client = context.getClient())
            client->disconnect();
        Calypter::Context::WriteLock exclusive(simulator->getContext());
        notes->removeChildren(0, notes->getNumChildren(), false);
        notes.reset();
    }

    // The steps that can fail are here and not in the constructor, where ASSERT cannot be used.
    void SetUp() override
    {
        ASSERT_TRUE(simulator->start());
        Calypter::Client* client = context.getClient();
        ASSERT_NE(nullptr, client);
        ASSERT_EQ(0, client->connect("Zarv System Updater", "1.0.3", "127.0.0.1", simulator->getPort(), ""));
        // This flag is separate from the client's own connection, which lets the tests clear it
        // while the proxies stay usable.
        context.setConnected(true);
        sourceProxy = client->getRemoteObject("|Notes|Source");
        targetProxy = client->getRemoteObject("|Notes|Target");
        ASSERT_TRUE(sourceProxy && targetProxy);
    }

    /** The instrument side's undo manager, read under the engine context's lock. */
    std::string undoDescription()
    {
        Calypter::Context::WriteLock exclusive(simulator->getContext());
        return notes->undoManager.getUndoDescription();
    }

    bool instrumentCanUndo()
    {
        Calypter::Context::WriteLock exclusive(simulator->getContext());
        return notes->undoManager.canUndo();
    }

    // Builds a click at (5, 5), inside the label's 200 by 20 pixels. The two kinds differ only in
    // the button held.
    juce::MouseEvent click(bool right)
    {
        const auto now = juce::Time::getCurrentTime();
        const auto mods = right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, mods, 1.0f, 0.0f,
                                0.0f, 0.0f, 0.0f, &label, &label, now, { 5.0f, 5.0f }, now, 1, false);
    }

    // The simulator (and its engine context) goes last: the last engine
    // context releases the process's singletons, the ZeroMQ context that the
    // client uses among them.
    InstrumentTest::TempFolder storage;
    std::unique_ptr<Calypter::Testing::InstrumentSimulator> simulator;
    std::unique_ptr<NoteFolder> notes;
    Note source { "Source", "first text" };
    Note target { "Target", "second text" };

    juce::ScopedJuceInitialiser_GUI gui;
    ZarvTest::TemporaryHome home;
    ZarvTest::ScopedLanguage english { "en-US" };
    SystemUpdaterApplicationContext context;
    Calypter::RemoteObjectReference sourceProxy;
    Calypter::RemoteObjectReference targetProxy;
    // Declared before the label, which receives its address at construction.
    Binding binding { context, "Note" };
    juce::Component parent;
    TestLabel label { &binding, "Note", juce::Font(15.0f), juce::Justification::centredLeft };
};

} // namespace

TEST_F(CopyableLabelTest, MenuFollowsTheBindingAndTheClipboard)
{
    // Nothing bound, no client connection: no menu.
    EXPECT_EQ(label.createMenu(), nullptr);
    label.mouseDown(click(true));
    EXPECT_FALSE(label.isMenuOpen());

    binding.object = sourceProxy.get();
    // The object is bound now, so the cleared flag alone has to suppress the menu.
    context.setConnected(false);
    EXPECT_EQ(label.createMenu(), nullptr);
    context.setConnected(true);

    // An empty clipboard: Copy only.
    EXPECT_EQ(itemsOf(label.createMenu().get()), juce::StringArray("4100 Copy Note"));

    // A left click opens nothing; a right click opens the menu, once.
    label.mouseDown(click(false));
    EXPECT_FALSE(label.isMenuOpen());
    label.mouseDown(click(true));
    EXPECT_TRUE(label.isMenuOpen());
    label.mouseDown(click(true));
    // The answer is handed to the label directly, without a choice in the popup. The popup is
    // dismissed and its messages are run below, before the next click.
    label.handleMenuResult(4100);
    EXPECT_FALSE(label.isMenuOpen());
    EXPECT_EQ(context.getClipboard()->getTypeName(), "ZarvProtocolMessage.ObjectPath");
    juce::PopupMenu::dismissAllActiveMenus();
    ZarvTest::pumpMessages(100);

    // After the copy: Copy and Paste; the paste is one transaction.
    binding.object = targetProxy.get();
    EXPECT_EQ(itemsOf(label.createMenu().get()), juce::StringArray("4100 Copy Note", "4101 Paste Note"));
    label.mouseDown(click(true));
    label.handleMenuResult(4101);
    // Read from the server's note and not from the proxy, so the edit must have arrived there.
    EXPECT_EQ(target.text, "first text");
    EXPECT_EQ(undoDescription(), "Paste Note");
    EXPECT_TRUE(instrumentCanUndo());
    juce::PopupMenu::dismissAllActiveMenus();
    ZarvTest::pumpMessages(100);

    // Another context text does not paste.
    Binding other(context, "Program");
    // The object is the same one that accepted a paste above, so only the context text can be what
    // rules Paste out.
    other.object = targetProxy.get();
    TestLabel otherLabel(&other, "Program", juce::Font(15.0f), juce::Justification::centredLeft);
    EXPECT_EQ(itemsOf(otherLabel.createMenu().get()), juce::StringArray("4100 Copy Program"));

    // A result after the object was unbound or the connection closed does nothing.
    {
        // Makes the copied text differ from the target's. With "first text" on both sides, a paste
        // that went through by mistake would not show.
        Calypter::Context::WriteLock exclusive(simulator->getContext());
        source.text = "changed";
    }
    ASSERT_TRUE(context.getClipboard()->copy(sourceProxy.get(), "Note"));
    context.setConnected(false);
    label.handleMenuResult(4101);
    EXPECT_EQ(target.text, "first text");
}
