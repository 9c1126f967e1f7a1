/// @file
/// The component model: a name, an owner that frees the components it owns, free-notification
/// when a referenced component goes away, and the design-state flag.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hostrix {

enum TOperation
{
    opInsert,
    opRemove
};

enum TComponentStateItem
{
    csDesigning,  ///< the component is being edited in a form designer
    csDestroying, ///< the component's base part is being destroyed
};

/// A small set of TComponentStateItem values.
class TComponentState
{
public:
    bool Contains(TComponentStateItem item) const { return (bits_ & Bit(item)) != 0; }
    void Include(TComponentStateItem item) { bits_ |= Bit(item); }
    void Exclude(TComponentStateItem item) { bits_ &= ~Bit(item); }

private:
    static unsigned Bit(TComponentStateItem item) { return 1u << static_cast<unsigned>(item); }
    unsigned bits_ = 0;
};

/// Base of every component.
///
/// Ownership: a component constructed with an owner is owned by it from the first line of its
/// constructor on, and the owner frees it when the owner is destroyed (owned components are
/// freed in reverse order of insertion). Make one with `TComponent::Create<T>(owner, args...)`
/// or `new T(&owner, ...)`, and never also hold it in a std::unique_ptr. A component without an
/// owner belongs to whoever made it, normally a std::unique_ptr. Destroying an owned component
/// directly (delete) takes it out of its owner's list first.
///
/// Notification: when a component goes away, each component that asked for it through
/// FreeNotification gets Notification(component, opRemove), and then so does its owner. The
/// owner also gets Notification(component, opInsert) when a component is inserted into it.
/// The component passed to Notification is being destroyed: compare it with stored pointers
/// and drop them; do not call into it. Owned components are not told about each other unless
/// they asked for free-notification.
///
/// Not thread-safe: a component tree belongs to one thread at a time.
class TComponent
{
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    /// Makes a T owned by `owner`; T's constructor takes the owner as its first argument.
    template <class T, class... Args> static T* Create(TComponent& owner, Args&&... args)
    {
        return new T(&owner, std::forward<Args>(args)...); ///< owned by `owner` from here on
    }

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    /// The owned component at `index` (0-based, in order of insertion).
    TComponent* Components(int index) const;

    /// Takes ownership of `component` (which must have no owner) and tells this component.
    void InsertComponent(std::unique_ptr<TComponent> component);
    /// Gives up ownership of `component` (owned by this one), tells this component, and hands
    /// the component back to the caller.
    std::unique_ptr<TComponent> RemoveComponent(TComponent* component);

    /// `AComponent` is told through Notification(this, opRemove) when this component goes
    /// away. Asking twice registers once. Either side may be destroyed first.
    void FreeNotification(TComponent* AComponent);
    /// Undoes FreeNotification(AComponent).
    void RemoveFreeNotification(TComponent* AComponent);

    const TComponentState& ComponentState() const { return state_; }
    /// Sets or clears csDesigning on this component and every component it owns; a component
    /// inserted into a designing owner becomes designing too.
    void SetDesigning(bool designing);

protected:
    /// Called when `AComponent` is inserted into this owner, or when it goes away and this
    /// component owns it or asked to be notified. Overrides call the base.
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    /// Marks this component as being destroyed and frees the components it owns, last
    /// inserted first. A derived destructor calls it when owned components must go before
    /// its own part does; the base destructor calls it in any case.
    void DestroyComponents();

private:
    void ReserveOne();
    /// Never fails once ReserveOne has run.
    void Attach(std::unique_ptr<TComponent> component);
    std::unique_ptr<TComponent> Detach(TComponent* component);

    std::string name_;
    TComponent* owner_ = nullptr;
    std::vector<std::unique_ptr<TComponent>> components_;
    std::vector<TComponent*> freeNotifies_; ///< told when this one goes away
    std::vector<TComponent*> watching_;     ///< components whose freeNotifies_ hold this one
    TComponentState state_;
};

} // namespace hostrix
