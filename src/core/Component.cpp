/*
 * Keeps a tree of components in which owners free their children, and a second, non-owning net of
 * free-notifications. Attach and Detach are the only places that link and unlink a child together
 * with its owner_, apart from DestroyComponents. Each free-notification is stored on both sides,
 * in freeNotifies_ of the watched component and in watching_ of the watcher, so that whichever is
 * destroyed first can remove itself from the other.
 */
#include "core/Component.h"

#include "core/IdException.h"

#include <algorithm>

namespace hostrix {

namespace {

void EraseOne(std::vector<TComponent*>& list, TComponent* item)
{
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) {
        list.erase(it);
    }
}

} // namespace

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner == nullptr) {
        return;
    }
    // The owner holds this object from here on; should the notification fail, the object is
    // taken back before the exception leaves, since no destructor runs for it then. Room is
    // made first so that handing the object over cannot fail halfway.
    AOwner->ReserveOne();
    // Only the base part exists at this point. If a derived constructor throws later, ~TComponent
    // runs and takes the object out of the owner again.
    AOwner->Attach(std::unique_ptr<TComponent>(this));
    try {
        AOwner->Notification(this, opInsert);
    } catch (...) {
        AOwner->Detach(this).release();
        throw;
    }
}

TComponent::~TComponent()
{
    state_.Include(csDestroying);
    // Each entry is removed on both sides before the call, so an override that changes the
    // registrations meets consistent lists and the loop still ends.
    while (!freeNotifies_.empty()) {
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        EraseOne(other->watching_, this);
        other->Notification(this, opRemove);
    }
    // Here this component is the watcher: the others must forget it, or they would later notify a
    // destroyed object.
    while (!watching_.empty()) {
        TComponent* other = watching_.back();
        watching_.pop_back();
        EraseOne(other->freeNotifies_, this);
    }
    DestroyComponents();
    if (owner_ != nullptr) {
        TComponent* owner = owner_;
        // This object is already on its way out; the owner only lets go of it.
        owner->Detach(this).release();
        // An owner being destroyed gets no notice, since its derived part may already be gone.
        if (!owner->state_.Contains(csDestroying)) {
            owner->Notification(this, opRemove);
        }
    }
}

void TComponent::DestroyComponents()
{
    state_.Include(csDestroying);
    while (!components_.empty()) {
        std::unique_ptr<TComponent> child = std::move(components_.back());
        components_.pop_back();
        // With owner_ cleared, the child's destructor does not look for itself in the owner. The
        // child has also left the list before it is freed, so its destructor may delete a sibling
        // without upsetting this loop.
        child->owner_ = nullptr;
        child.reset();
    }
}

TComponent* TComponent::Components(int index) const
{
    if (index < 0 || index >= ComponentCount()) {
        throw EIdException(RSListIndexOutOfRange);
    }
    return components_[static_cast<std::size_t>(index)].get();
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> component)
{
    if (!component) {
        return;
    }
    // The pointer is taken first because the move leaves component empty.
    TComponent* raw = component.get();
    ReserveOne();
    Attach(std::move(component));
    Notification(raw, opInsert);
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent* component)
{
    std::unique_ptr<TComponent> taken = Detach(component);
    // A component that is not owned here gives null and no notification.
    if (taken) {
        Notification(component, opRemove);
    }
    return taken;
}

void TComponent::FreeNotification(TComponent* AComponent)
{
    if (AComponent == nullptr || AComponent == this ||
        std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent) != freeNotifies_.end()) {
        return;
    }
    freeNotifies_.push_back(AComponent);
    AComponent->watching_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (AComponent == nullptr) {
        return;
    }
    const auto it = std::find(freeNotifies_.begin(), freeNotifies_.end(), AComponent);
    if (it != freeNotifies_.end()) {
        freeNotifies_.erase(it);
        EraseOne(AComponent->watching_, this);
    }
}

void TComponent::SetDesigning(bool designing)
{
    if (designing) {
        state_.Include(csDesigning);
    } else {
        state_.Exclude(csDesigning);
    }
    for (const auto& child : components_) {
        child->SetDesigning(designing);
    }
}

void TComponent::Notification(TComponent*, TOperation)
{
}

void TComponent::ReserveOne()
{
    // Growing now means that push_back in Attach needs no memory and cannot throw. Doubling (4, 8,
    // 16) keeps repeated inserts cheap.
    if (components_.size() == components_.capacity()) {
        components_.reserve(std::max<std::size_t>(4, components_.capacity() * 2));
    }
}

void TComponent::Attach(std::unique_ptr<TComponent> component)
{
    component->owner_ = this;
    if (state_.Contains(csDesigning)) {
        component->SetDesigning(true);
    }
    components_.push_back(std::move(component));
}

std::unique_ptr<TComponent> TComponent::Detach(TComponent* component)
{
    const auto it = std::find_if(components_.begin(), components_.end(),
                                 [component](const auto& c) { return c.get() == component; });
    if (it == components_.end()) {
        return nullptr;
    }
    std::unique_ptr<TComponent> taken = std::move(*it);
    components_.erase(it);
    taken->owner_ = nullptr;
    return taken;
}

} // namespace hostrix
