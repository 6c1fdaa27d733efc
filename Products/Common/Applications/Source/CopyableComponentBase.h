#pragma once

#include "ApplicationContext.h"

#include "Client.h"
#include "Clipboard.h"
#include "Object/Object.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <utility>

namespace Calypter::Common
{

/** What a copyable component copies and pastes: an object of the model (a
    remote object of the connected instrument, typically), the application
    context whose clipboard is used, and the context text that names the
    content in the menu and on the clipboard. Owned by the component's user,
    which keeps it alive while the component refers to it. Message thread. */
class CopyableBinding
{
public:
    virtual ~CopyableBinding() = default;

    /** The bound object, or nullptr when nothing is bound. */
    virtual Object* getObject() = 0;
    virtual ApplicationContext& getContext() = 0;
    virtual std::string getContextText() = 0;
};

/** A Copy / Paste context menu for the object of a binding on a component.

    A right-click (a pop-up-menu click) while no menu is open builds the menu:
    "Copy <context>" (4100) and, when the clipboard can paste onto the object,
    "Paste <context>" (4101). There is none without a bound object, a client
    or a connection. A paste is one undo transaction named "Paste <context>".
    Other presses are ignored. Message thread only. */
template <class ComponentClass>
class CopyableComponentBase : public ComponentClass
{
public:
    static constexpr int copyItemId = 4100;
    static constexpr int pasteItemId = 4101;

    /** binding may be nullptr (nothing bound); not owned. */
    template <typename... Args>
    explicit CopyableComponentBase(CopyableBinding* copyBinding, Args&&... args)
        : ComponentClass(std::forward<Args>(args)...), binding(copyBinding)
    {
    }

    ~CopyableComponentBase() override { menu.reset(); }

    void setBinding(CopyableBinding* newBinding) { binding = newBinding; }
    bool isMenuOpen() const { return menu != nullptr; }

    virtual bool isMenuEnabled() { return true; }

    /** The menu for the bound object, or nullptr. */
    virtual std::unique_ptr<juce::PopupMenu> createMenu()
    {
        auto* object = getLiveObject();
        if (object == nullptr)
            return nullptr;
        const juce::String context(binding->getContextText());
        auto newMenu = std::make_unique<juce::PopupMenu>();
        newMenu->addItem(copyItemId, "Copy " + context, true, false);
        if (canPasteObject(object))
            newMenu->addItem(pasteItemId, "Paste " + context, true, false);
        return newMenu;
    }

    virtual bool canPasteObject(Object* object)
    {
        auto* clipboard = binding->getContext().getClipboard();
        return clipboard != nullptr && clipboard->canPaste(object, binding->getContextText());
    }

    virtual void copyObject(Object* object)
    {
        if (auto* clipboard = binding->getContext().getClipboard())
            clipboard->copy(object, binding->getContextText());
    }

    virtual void pasteObject(Object* object)
    {
        if (auto* clipboard = binding->getContext().getClipboard())
            clipboard->paste({ object }, true, "Paste " + binding->getContextText(), 0);
    }

    void mouseDown(const juce::MouseEvent& event) override
    {
        if (! event.mods.isPopupMenu() || menu != nullptr || ! isMenuEnabled())
            return;
        menu = createMenu();
        if (menu == nullptr)
            return;
        juce::Component::SafePointer<CopyableComponentBase> self(this);
        menu->showMenuAsync(juce::PopupMenu::Options().withMousePosition(), [self](int result) {
            if (self != nullptr)
                self->handleMenuResult(result);
        });
    }

protected:
    /** The answer of the open menu: copies or pastes while the object is
        still bound and connected, then lets the next right-click open a menu. */
    void handleMenuResult(int result)
    {
        if (auto* object = getLiveObject())
        {
            if (result == copyItemId)
                copyObject(object);
            else if (result == pasteItemId)
                pasteObject(object);
        }
        menu.reset();
    }

    /** The bound object while the context has a client and is connected. */
    Object* getLiveObject()
    {
        if (binding == nullptr)
            return nullptr;
        auto* object = binding->getObject();
        auto& context = binding->getContext();
        if (object == nullptr || context.getClient() == nullptr || ! context.isConnected())
            return nullptr;
        return object;
    }

    CopyableBinding* binding;
    std::unique_ptr<juce::PopupMenu> menu;
};

} // namespace Calypter::Common
