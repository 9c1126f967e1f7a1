/*
 * Checks how components own, free and notify one another by letting small probe components write
 * what happens to them into a log, which is then compared entry by entry, order included. Children
 * are made through TComponent::Create, which puts them into their owner, or are moved with
 * RemoveComponent and InsertComponent. A reference between components that do not own each other
 * goes through FreeNotification. Probes write to the log even while being destroyed, so each test
 * declares the log first and it outlives them. Most tests clear it after the set-up, so that only
 * the step under test is compared.
 */
#include "core/Component.h"

#include "core/IdBaseComponent.h"
#include "core/IdException.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostrix {
namespace {

using Log = std::vector<std::string>;

// Writes its notifications and its destruction into a shared log, and keeps a reference to
// another component that it drops when told of its removal.
class TProbe : public TIdBaseComponent
{
public:
    // The state is read inside the constructor to record whether the owner's design state has
    // already arrived at that point, not just by the time Create returns.
    TProbe(TComponent* owner, Log& log, std::string name) : TIdBaseComponent(owner), log_(log)
    {
        SetName(std::move(name));
        designingAtConstruction = ComponentState().Contains(csDesigning);
    }
    // Runs before the base class destructor, so "free x" comes ahead of the notices and of the
    // freeing of owned components that the base brings about. The name lives in the base and can
    // still be read by those who are told.
    ~TProbe() override { log_.push_back("free " + Name()); }

    // Takes a pointer that must not be null and asks its target for a notice of its end;
    // Notification then clears the pointer.
    void Reference(TComponent* other)
    {
        Referenced = other;
        other->FreeNotification(this);
    }

    TComponent* Referenced = nullptr;
    TComponent* LastInserted = nullptr;
    bool designingAtConstruction = false;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override
    {
        TIdBaseComponent::Notification(AComponent, Operation);
        if (Operation == opInsert) {
            // Inserted from the first line of its constructor on: it has no name yet.
            log_.push_back(Name() + " insert");
            LastInserted = AComponent;
            return;
        }
        log_.push_back(Name() + " remove " + AComponent->Name());
        // Removals of owned components arrive here as well as those of referenced ones, so the
        // pointer is dropped only when it is the component that goes.
        if (AComponent == Referenced) {
            Referenced = nullptr;
        }
    }

private:
    Log& log_;
};

class TFailingProbe : public TProbe
{
public:
    // The TProbe part is complete when the body throws, so unwinding runs its destructor: "free
    // failing" is logged and the base takes the component out of its owner.
    TFailingProbe(TComponent* owner, Log& log) : TProbe(owner, log, "failing")
    {
        throw std::runtime_error("constructor fails");
    }
};

TEST(TComponent, OwnerFreesOwnedComponentsInReverseOrderOfInsertion)
{
    Log log;
    auto owner = std::make_unique<TProbe>(nullptr, log, "owner");
    TProbe* a = TComponent::Create<TProbe>(*owner, log, "a");
    TProbe* b = TComponent::Create<TProbe>(*owner, log, "b");
    EXPECT_EQ(owner->LastInserted, b);
    // Owned by a, not by owner, so owner still counts two components and it is a that logs the
    // insert.
    TComponent::Create<TProbe>(*a, log, "a1");
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(a->Owner(), owner.get());
    EXPECT_EQ(log, (Log{"owner insert", "owner insert", "a insert"}));

    log.clear();
    // Owned components go last in, first out: b before a. The entry for a1 follows the one for a
    // because a logs its own end before its base frees what it owns.
    owner.reset();
    // The owner is already on its way out, so it is not told about its owned components.
    EXPECT_EQ(log, (Log{"free owner", "free b", "free a", "free a1"}));
}

TEST(TComponent, DestroyingAnOwnedComponentDirectlyTakesItOutOfItsOwner)
{
    Log log;
    TProbe owner(nullptr, log, "owner");
    TProbe* a = TComponent::Create<TProbe>(owner, log, "a");
    TProbe* b = TComponent::Create<TProbe>(owner, log, "b");
    log.clear();

    // The owner holds b at index 1 until now; once a is gone b moves up to index 0, and index 1 is
    // out of range.
    delete a;
    EXPECT_EQ(log, (Log{"free a", "owner remove a"}));
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
    EXPECT_THROW(owner.Components(1), EIdException);
    // Leaving the scope frees b once; a sanitizer build reports a second free of a.
}

TEST(TComponent, RemoveAndInsertMoveOwnership)
{
    Log log;
    TProbe first(nullptr, log, "first");
    TProbe second(nullptr, log, "second");
    TProbe* child = TComponent::Create<TProbe>(first, log, "child");
    log.clear();

    // Removing hands the ownership to the caller and destroys nothing, which is why the log has no
    // "free child".
    std::unique_ptr<TComponent> taken = first.RemoveComponent(child);
    ASSERT_EQ(taken.get(), child);
    EXPECT_EQ(child->Owner(), nullptr);
    EXPECT_EQ(first.ComponentCount(), 0);
    // The null result matters here: second lives on the stack, and an owning pointer to it would
    // delete it.
    EXPECT_EQ(first.RemoveComponent(&second), nullptr); // not owned by first

    second.InsertComponent(std::move(taken));
    EXPECT_EQ(child->Owner(), &second);
    EXPECT_EQ(log, (Log{"first remove child", "second insert"}));
    EXPECT_EQ(second.LastInserted, child);
}

TEST(TComponent, FreeNotificationTellsTheReferrerWhichDropsItsReference)
{
    Log log;
    auto target = std::make_unique<TProbe>(nullptr, log, "target");
    TProbe referrer(nullptr, log, "referrer");
    // Never registers with the target, so it must not show up in the log.
    TProbe bystander(nullptr, log, "bystander");
    referrer.Reference(target.get());
    referrer.Reference(target.get()); // asking twice registers once
    log.clear();

    target.reset();
    EXPECT_EQ(referrer.Referenced, nullptr);
    EXPECT_EQ(log, (Log{"free target", "referrer remove target"}));
}

TEST(TComponent, RemovedFreeNotificationIsNotDelivered)
{
    Log log;
    auto target = std::make_unique<TProbe>(nullptr, log, "target");
    TProbe referrer(nullptr, log, "referrer");
    referrer.Reference(target.get());
    target->RemoveFreeNotification(&referrer);
    log.clear();

    target.reset();
    EXPECT_EQ(log, (Log{"free target"}));
    // The pointer is only compared with null and must not be followed, as its target is gone.
    EXPECT_NE(referrer.Referenced, nullptr); // never told, so it still holds the old pointer
}

TEST(TComponent, ReferrerDestroyedFirstIsNeverCalledLater)
{
    Log log;
    auto target = std::make_unique<TProbe>(nullptr, log, "target");
    {
        // The inner scope destroys the referrer while the target lives on, so its registration
        // there has to end with it.
        TProbe referrer(nullptr, log, "referrer");
        referrer.Reference(target.get());
    }
    log.clear();
    // A sanitizer build also reports any call into the destroyed referrer here.
    target.reset();
    EXPECT_EQ(log, (Log{"free target"}));
}

TEST(TComponent, OwnerAndReferrerAreBothToldWhenAnOwnedComponentGoes)
{
    Log log;
    TProbe owner(nullptr, log, "owner");
    TProbe referrer(nullptr, log, "referrer");
    TProbe* handler = TComponent::Create<TProbe>(owner, log, "handler");
    referrer.Reference(handler);
    log.clear();

    delete handler;
    // The referrer is told before the owner, and each of them once.
    EXPECT_EQ(log, (Log{"free handler", "referrer remove handler", "owner remove handler"}));
    EXPECT_EQ(referrer.Referenced, nullptr);
}

TEST(TComponent, DesignStateReachesOwnedComponentsAlsoAtTheirConstruction)
{
    Log log;
    TProbe owner(nullptr, log, "owner");
    TProbe* before = TComponent::Create<TProbe>(owner, log, "before");
    EXPECT_FALSE(owner.ComponentState().Contains(csDesigning));

    owner.SetDesigning(true);
    EXPECT_TRUE(owner.ComponentState().Contains(csDesigning));
    EXPECT_TRUE(before->ComponentState().Contains(csDesigning));
    TProbe* after = TComponent::Create<TProbe>(owner, log, "after");
    // The new component sees the design state while it is constructed. The older one got it later
    // through its owner, so its record from construction stays false.
    EXPECT_TRUE(after->designingAtConstruction);
    EXPECT_FALSE(before->designingAtConstruction);

    owner.SetDesigning(false);
    EXPECT_FALSE(after->ComponentState().Contains(csDesigning));
}

TEST(TComponent, ConstructorThatFailsLeavesTheOwnerAsItWas)
{
    Log log;
    TProbe owner(nullptr, log, "owner");
    TComponent::Create<TProbe>(owner, log, "kept");
    log.clear();

    // The owner is told of the insertion before the constructor fails, so it has to be told of the
    // removal too and must keep no pointer to the half-built component.
    EXPECT_THROW(TComponent::Create<TFailingProbe>(owner, log), std::runtime_error);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0)->Name(), "kept");
    EXPECT_EQ(log, (Log{"owner insert", "free failing", "owner remove failing"}));
}

} // namespace
} // namespace hostrix
