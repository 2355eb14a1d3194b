// The component base: a named object with an optional owner. An owner knows
// its components in creation order but does not free them (they are usually
// members of the owner's class, or owned by someone else); a component takes
// itself out of its owner when it goes.
//
// Loading: between BeginLoading and EndLoading of an owner, settings that open
// things (Active, Connected) are only remembered. EndLoading then calls
// Loaded on the owner and on each of its components in creation order, which
// applies them; the first failure passes to the caller.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace larder {

class TLarderComponent;

using TNotifyEvent = std::function<void(TLarderComponent& Sender)>;

class TLarderComponent {
public:
    explicit TLarderComponent(TLarderComponent* Owner = nullptr);
    virtual ~TLarderComponent();
    TLarderComponent(const TLarderComponent&) = delete;
    TLarderComponent& operator=(const TLarderComponent&) = delete;

    TLarderComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    // Names are unique among the components of one owner (letter case ignored).
    void SetName(const std::string& Value);
    // The owned components, in creation order.
    const std::vector<TLarderComponent*>& Components() const { return FComponents; }

    bool Loading() const { return FLoading; }
    bool Destroying() const { return FDestroying; }
    void BeginLoading();
    void EndLoading();

protected:
    // Applies the settings remembered while loading.
    virtual void Loaded() {}
    // Set by the most derived destructor before it tears down.
    void MarkDestroying() { FDestroying = true; }

private:
    void InsertComponent(TLarderComponent& Component);
    void RemoveComponent(TLarderComponent& Component);

    TLarderComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TLarderComponent*> FComponents;
    bool FLoading = false;
    bool FDestroying = false;
};

} // namespace larder
