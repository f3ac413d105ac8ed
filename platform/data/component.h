// TComponent: the owner tree of the class library (an owner owns and frees its components),
// component names, the loading and destroying states, Loaded, and the insert/remove
// notifications. Components belong to the user-interface thread; none of this is locked.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class TComponent;
class TFiler;

// What happened to the component a notification names.
enum TOperation { opInsert, opRemove };

enum TComponentStateFlag {
  csLoading,           // between BeginLoad and EndLoad (until the component's Loaded)
  csDesigning,         // never set: there is no design time
  csDestroying,        // the component or its owner is being freed
  csFreeNotification,  // FreeNotification was called on the component
};

// A set of TComponentStateFlag.
class TComponentState {
 public:
  constexpr bool Contains(TComponentStateFlag flag) const { return (FBits & Bit(flag)) != 0; }
  constexpr void Include(TComponentStateFlag flag) { FBits |= Bit(flag); }
  constexpr void Exclude(TComponentStateFlag flag) { FBits &= ~Bit(flag); }
  constexpr bool Empty() const { return FBits == 0; }

 private:
  static constexpr unsigned Bit(TComponentStateFlag flag) { return 1u << static_cast<unsigned>(flag); }
  unsigned FBits = 0;
};

// Frees a component the way its owner would: the destroying state and the free
// notifications come first, while the whole object is still alive, then the object is
// deleted. Never throws: an exception from a notification goes to the application object.
struct TComponentDeleter {
  void operator()(TComponent* component) const noexcept;
};

// Holds a component that has no owner.
template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

// Ownership:
// - A component with an owner is made by CreateComponent<T>(owner, ...), which returns a
//   plain pointer: the owner holds the component and frees it when the owner itself is
//   freed (last created first) or when FreeComponent is called on it.
// - A component without an owner is made by MakeComponent<T>(...), which returns a
//   TComponentPtr; the holder frees it. A component without an owner may also be a plain
//   object (a member or a local) constructed with a null owner.
// - RemoveComponent hands a component's ownership back to the caller, InsertComponent
//   hands it to a new owner.
// Every component class takes its owner as the first argument of its constructors and
// passes it on to TComponent, so that a constructor can already see its owner (and the
// owner's loading state); the component joins the owner's list, and the notifications go
// out, only after construction is complete.
class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // The owned components in the order they were inserted. Raises ERangeError outside
  // 0 .. ComponentCount() - 1.
  TComponent* Components(int index) const;
  // The owned component of that name (compared without regard to ASCII case); none for an
  // empty name or when there is no such component.
  TComponent* FindComponent(std::string_view name) const;

  const std::string& Name() const { return FName; }
  // A name is empty or an identifier (an ASCII letter or "_", then letters, digits or "_")
  // that no other component of the same owner has, ignoring ASCII case; otherwise
  // EComponentError. Overrides call this to rename.
  virtual void SetName(const std::string& name);

  TComponentState ComponentState() const { return FComponentState; }

  // Takes ownership of a component without an owner and appends it to Components, then
  // sends opInsert to this owner (see Notification). A name that clashes with one of this
  // owner's components raises EComponentError, and the component is then freed.
  // Returns the component.
  TComponent* InsertComponent(TComponentPtr<TComponent> component);
  // Sends opRemove for the component, then takes it out of Components and hands it to the
  // caller without an owner. A component that this owner does not hold gives nothing and
  // sends nothing.
  TComponentPtr<TComponent> RemoveComponent(TComponent* component);
  // Frees the owned components, last first. A component that asked for free notifications
  // is removed with opRemove, the others silently (the owner is going away as a whole).
  // The first exception of a notification is raised again once all are freed.
  void DestroyComponents();

  // Asks for Notification(this, opRemove) to reach `component` when this component is
  // freed, and the other way round. Components of one owner hear of each other through
  // their owner anyway and keep no link.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Loading stands in for reading a component from a stored form: between BeginLoad and
  // EndLoad this component, every component it owns and every component created in it
  // meanwhile are in csLoading, so property setters can store a value for Loaded to apply.
  // EndLoad calls Loaded on each loading component, the owner before its components, in the
  // order of Components; every one is called and leaves the loading state even when another
  // raises, and the first exception is raised again at the end.
  void BeginLoad();
  void EndLoad();

  // Names the stored properties beyond the published ones to the filer (TFiler::DefineProperty
  // and DefineBinaryProperty); called by the property writer and reader. This base has none;
  // overrides call it first.
  virtual void DefineProperties(TFiler& filer);

 protected:
  // After loading; this base clears csLoading. Overrides call it first.
  virtual void Loaded();
  // Told of a component inserted into or removed from the owner tree, and of a component
  // freed that this one linked with through FreeNotification. This base passes the message
  // on to every owned component, last first, so the owner of the component concerned and
  // everything beneath that owner hear of it, the component itself included. Overrides call
  // it first. A component that is removed is still whole when the message arrives.
  virtual void Notification(TComponent* component, TOperation operation);
  // Marks this component and everything it owns as destroying (csDestroying) at the start of a
  // destructor, so that the steps it runs before the base destructor already see that state. A
  // component freed by its owner or holder is marked before its destructor runs anyway.
  void Destroying() { MarkDestroying(); }

 private:
  friend struct TComponentDeleter;
  friend void FreeComponent(TComponent* component);

  // Marks the component and its subtree as destroying and sends the free notifications; runs
  // once. The first exception of a recipient is kept in `error` and the rest still run.
  void PrepareDestruction(std::exception_ptr& error) noexcept;
  void MarkDestroying();
  // Sends opRemove (when `notify`, keeping the first exception in `error`) and detaches.
  TComponentPtr<TComponent> DetachComponent(TComponent* component, bool notify, std::exception_ptr& error);
  void CheckUniqueName(const TComponent* component, const std::string& name) const;
  void IncludeLoading();
  void EndLoadTree(std::exception_ptr& error);
  void UnlinkFreeNotification(TComponent* component);

  TComponent* FOwner = nullptr;
  std::string FName;
  TComponentState FComponentState;
  bool FDestructionPrepared = false;
  std::vector<std::unique_ptr<TComponent, TComponentDeleter>> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

// Makes a component owned by `owner`; see TComponent for the ownership rules.
template <class T, class... Args>
T* CreateComponent(TComponent& owner, Args&&... args) {
  static_assert(std::is_base_of_v<TComponent, T>, "CreateComponent makes components");
  // The one place where a component is allocated for an owner: it goes straight into a
  // holder, so a throwing constructor or insertion leaks nothing.
  TComponentPtr<T> component(new T(&owner, std::forward<Args>(args)...));
  T* result = component.get();
  owner.InsertComponent(std::move(component));
  return result;
}

// Makes a component without an owner, held by the caller.
template <class T, class... Args>
TComponentPtr<T> MakeComponent(Args&&... args) {
  static_assert(std::is_base_of_v<TComponent, T>, "MakeComponent makes components");
  return TComponentPtr<T>(new T(nullptr, std::forward<Args>(args)...));
}

// Frees a component that has an owner: it is marked destroying, its free notifications go
// out, its owner removes it (opRemove) and it is deleted. Nothing happens for a null
// pointer or a component already being freed. A component without an owner belongs to its
// holder and raises EComponentError here. The first exception of a notification is raised
// again after the component is gone.
void FreeComponent(TComponent* component);
