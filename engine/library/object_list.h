// An ordered list of object references that owns its objects or not. An
// owning list frees an object when it deletes, removes or clears it; Extract
// hands an object back without freeing it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/library/base_object.h"
#include "engine/library/optional_delete.h"

namespace larder {

template <class T = TLarderBaseObject>
class TLarderObjectList : public TLarderBaseObject {
public:
    explicit TLarderObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
    ~TLarderObjectList() override { Clear(); }
    TLarderObjectList(const TLarderObjectList&) = delete;
    TLarderObjectList& operator=(const TLarderObjectList&) = delete;

    bool OwnsObjects() const noexcept { return FOwnsObjects; }
    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
    bool Empty() const noexcept { return FItems.empty(); }

    // Indexed access; an index outside 0 … Count − 1 raises std::out_of_range.
    T* Items(int32_t Index) const { return FItems[CheckIndex(Index)].get(); }
    T* operator[](int32_t Index) const { return Items(Index); }
    // None when the list is empty.
    T* First() const noexcept { return FItems.empty() ? nullptr : FItems.front().get(); }
    T* Last() const noexcept { return FItems.empty() ? nullptr : FItems.back().get(); }

    // Appends; an owning list takes the object over. Returns its index.
    int32_t Add(T* Object) {
        FItems.push_back(Wrap(Object));
        return Count() - 1;
    }
    int32_t Add(std::unique_ptr<T> Object) {
        RequireOwning();
        FItems.push_back(Wrap(Object.get()));
        (void)Object.release();
        return Count() - 1;
    }
    // Inserts before Index (0 … Count).
    void Insert(int32_t Index, T* Object) {
        if (Index < 0 || Index > Count())
            throw std::out_of_range("object list index out of range");
        FItems.insert(FItems.begin() + Index, Wrap(Object));
    }
    void Insert(int32_t Index, std::unique_ptr<T> Object) {
        RequireOwning();
        Insert(Index, Object.get());
        (void)Object.release();
    }
    // Takes the entry at Index out, freeing its object when the list owns it.
    void Delete(int32_t Index) { FItems.erase(FItems.begin() + CheckIndex(Index)); }
    // Deletes the first entry of Object; its former index, or −1.
    int32_t Remove(const T* Object) {
        const int32_t Index = IndexOf(Object);
        if (Index >= 0)
            Delete(Index);
        return Index;
    }
    // Takes the first entry of Object out without freeing it; the object, or
    // none when it is not in the list. The caller owns it afterwards.
    T* Extract(const T* Object) {
        const int32_t Index = IndexOf(Object);
        if (Index < 0)
            return nullptr;
        T* Result = FItems[Index].release();
        FItems.erase(FItems.begin() + Index);
        return Result;
    }
    void Exchange(int32_t Index1, int32_t Index2) { std::swap(FItems[CheckIndex(Index1)], FItems[CheckIndex(Index2)]); }
    int32_t IndexOf(const T* Object) const noexcept {
        for (size_t I = 0; I < FItems.size(); ++I)
            if (FItems[I].get() == Object)
                return static_cast<int32_t>(I);
        return -1;
    }
    // Binary search of a list sorted by Compare(Item, Key) (negative, 0,
    // positive). True when found; Index is the first match, or where Key
    // would be inserted.
    template <class TKey, class TCompare>
    bool Find(const TKey& Key, TCompare Compare, int32_t& Index) const {
        int32_t Low = 0;
        int32_t High = Count();
        while (Low < High) {
            const int32_t Mid = Low + (High - Low) / 2;
            if (Compare(static_cast<const T*>(FItems[Mid].get()), Key) < 0)
                Low = Mid + 1;
            else
                High = Mid;
        }
        Index = Low;
        return Low < Count() && Compare(static_cast<const T*>(FItems[Low].get()), Key) == 0;
    }
    // Empties the list, freeing the objects it owns.
    void Clear() noexcept {
        // Free from the end, so that an object's destructor sees a list
        // without the ones after it.
        while (!FItems.empty()) FItems.pop_back();
    }
    // Makes this list hold the source's references, in order. Only a list
    // that does not own its objects can share them.
    void Assign(const TLarderObjectList& Source) {
        if (&Source == this)
            return;
        if (FOwnsObjects)
            throw std::logic_error("an owning object list cannot share another list's objects");
        Clear();
        for (const auto& Item : Source.FItems) FItems.push_back(Wrap(Item.get()));
    }
    // Stable sort by Compare(A, B) (negative when A comes first).
    template <class TCompare>
    void Sort(TCompare Compare) {
        std::stable_sort(FItems.begin(), FItems.end(), [&](const TItem& A, const TItem& B) {
            return Compare(static_cast<const T*>(A.get()), static_cast<const T*>(B.get())) < 0;
        });
    }

private:
    using TItem = TLarderMaybeOwned<T>;

public:
    // Range-for over the objects, in order. Changing the list ends the walk.
    class TIterator {
    public:
        explicit TIterator(typename std::vector<TItem>::const_iterator AAt) : FAt(AAt) {}
        T* operator*() const noexcept { return FAt->get(); }
        TIterator& operator++() noexcept {
            ++FAt;
            return *this;
        }
        bool operator==(const TIterator& Other) const noexcept { return FAt == Other.FAt; }

    private:
        typename std::vector<TItem>::const_iterator FAt;
    };
    TIterator begin() const noexcept { return TIterator(FItems.begin()); }
    TIterator end() const noexcept { return TIterator(FItems.end()); }

private:
    TItem Wrap(T* Object) const { return TItem(Object, TLarderOptionalDelete<T>{FOwnsObjects}); }
    int32_t CheckIndex(int32_t Index) const {
        if (Index < 0 || Index >= Count())
            throw std::out_of_range("object list index out of range");
        return Index;
    }
    void RequireOwning() const {
        if (!FOwnsObjects)
            throw std::logic_error("a list that does not own its objects cannot take one over");
    }

    std::vector<TItem> FItems;
    bool FOwnsObjects;
};

} // namespace larder
