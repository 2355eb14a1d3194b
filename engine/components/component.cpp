/*
 * Maintains the links between owners and their components and takes a whole tree through its
 * loading phase. Construction and destruction keep both ends of a link in step, so neither side is
 * left pointing at a destroyed object. Loading flags spread down from an owner, and EndLoading
 * clears them throughout the tree before it calls Loaded on anything.
 */
#include "engine/components/component.h"

#include <algorithm>

#include "engine/components/component_errors.h"
#include "engine/library/names.h"

namespace larder {

TLarderComponent::TLarderComponent(TLarderComponent* Owner) : FOwner(Owner) {
    if (FOwner != nullptr) {
        FOwner->InsertComponent(*this);
        // A component created while its owner is loading joins that phase, and is released by the
        // owner's EndLoading.
        FLoading = FOwner->FLoading;
    }
}

TLarderComponent::~TLarderComponent() {
    FDestroying = true;
    // Components that outlive their owner lose it.
    for (TLarderComponent* Component : FComponents) Component->FOwner = nullptr;
    // Null when the owner went first, since its destructor cleared the link.
    if (FOwner != nullptr)
        FOwner->RemoveComponent(*this);
}

void TLarderComponent::SetName(const std::string& Value) {
    if (Value == FName)
        return;
    // An empty name skips the check, so several components of one owner may be unnamed.
    if (FOwner != nullptr && !Value.empty())
        for (const TLarderComponent* Other : FOwner->FComponents)
            if (Other != this && SameName(Other->FName, Value))
                DatabaseError(SDuplicateComponentName, Value);
    FName = Value;
}

void TLarderComponent::BeginLoading() {
    FLoading = true;
    for (TLarderComponent* Component : FComponents) Component->BeginLoading();
}

void TLarderComponent::EndLoading() {
    // Every component leaves the loading phase before any applies its
    // settings: a session activated by a database must really activate.
    std::vector<TLarderComponent*> Order;
    // Lists each parent before its children: A owning B and C, with B owning D, gives A, B, D, C.
    // If a Loaded throws, those after it are not called, though their flags are already clear.
    std::function<void(TLarderComponent&)> Collect = [&](TLarderComponent& C) {
        C.FLoading = false;
        Order.push_back(&C);
        for (TLarderComponent* Child : C.FComponents) Collect(*Child);
    };
    Collect(*this);
    for (TLarderComponent* Component : Order) Component->Loaded();
}

void TLarderComponent::InsertComponent(TLarderComponent& Component) { FComponents.push_back(&Component); }

void TLarderComponent::RemoveComponent(TLarderComponent& Component) {
    FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), &Component), FComponents.end());
}

} // namespace larder
