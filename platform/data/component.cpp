/*
 * Keeps a tree of components in which an owner holds its children, and tells interested components
 * when another is inserted or removed. Destruction has two stages: PrepareDestruction marks the
 * subtree and notifies linked components while the object is still whole, then the object is
 * detached and deleted. Errors raised meanwhile are collected, the first one kept, so that cleanup
 * finishes before it is rethrown or, where raising is impossible, passed to ReportException.
 * Loading follows the same pattern: a flag spreads down the tree and EndLoad clears it again.
 */
#include "platform/data/component.h"

#include <algorithm>

#include "platform/data/application.h"
#include "platform/base/exceptions.h"
#include "platform/base/text.h"

namespace {

bool IsIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsValidIdent(std::string_view name) {
  if (name.empty() || !IsIdentifierStart(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); });
}

void KeepFirst(std::exception_ptr& error) {
  // Must be called inside a catch block, where current_exception is set. Later errors are dropped
  // in favour of the first.
  if (!error) error = std::current_exception();
}

void EraseLink(std::vector<TComponent*>& links, TComponent* component) {
  links.erase(std::remove(links.begin(), links.end(), component), links.end());
}

}  // namespace

void TComponentDeleter::operator()(TComponent* component) const noexcept {
  if (component == nullptr) return;
  std::exception_ptr error;
  // Done before delete because recipients may still use the component as its derived type; inside
  // ~TComponent the derived parts are already gone.
  component->PrepareDestruction(error);
  delete component;
  if (error) kestrova::ReportException(error);
}

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  // A child created while its owner loads counts as loading too, so EndLoad on the owner also
  // reaches its Loaded once it is in the tree.
  if (owner != nullptr && owner->FComponentState.Contains(csLoading)) FComponentState.Include(csLoading);
}

TComponent::~TComponent() {
  // The owner (or the holder) has already detached this component; the owner pointer is
  // not touched here, since a constructor that threw leaves it set without the owner
  // holding the component.
  std::exception_ptr error;
  // Does nothing when the deleter or the owner has prepared the component already; it matters for
  // one destroyed directly, such as a static or local object.
  PrepareDestruction(error);
  try {
    DestroyComponents();
  } catch (...) {
    KeepFirst(error);
  }
  // Links made again while the notifications ran.
  while (!FFreeNotifies.empty()) UnlinkFreeNotification(FFreeNotifies.back());
  if (error) kestrova::ReportException(error);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw EListError("List index out of bounds (" + IntToStr(index) + ")");
  }
  return FComponents[static_cast<size_t>(index)].get();
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (const auto& component : FComponents) {
    // Names are compared without regard to case, here and in the uniqueness check, so "Query1" and
    // "QUERY1" count as one name.
    if (CompareText(component->FName, name) == 0) return component.get();
  }
  return nullptr;
}

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !IsValidIdent(name)) {
    throw EComponentError("'" + name + "' is not a valid component name");
  }
  if (FOwner != nullptr) FOwner->CheckUniqueName(this, name);
  FName = name;
}

void TComponent::CheckUniqueName(const TComponent* component, const std::string& name) const {
  if (name.empty()) return;
  for (const auto& other : FComponents) {
    if (other.get() != component && CompareText(other->FName, name) == 0) {
      throw EComponentError("A component named " + name + " already exists");
    }
  }
}

TComponent* TComponent::InsertComponent(TComponentPtr<TComponent> component) {
  if (!component) return nullptr;
  // The walk starts at this component, which refuses self-ownership, and goes up to the root,
  // which refuses a cycle.
  for (const TComponent* up = this; up != nullptr; up = up->FOwner) {
    if (up == component.get()) throw EComponentError("A component cannot own itself or its owner");
  }
  CheckUniqueName(component.get(), component->FName);
  TComponent* inserted = component.get();
  inserted->FOwner = this;
  if (FComponentState.Contains(csLoading)) inserted->IncludeLoading();
  FComponents.push_back(std::move(component));
  // Sent once the component is in the list, so the base Notification passes the message to the
  // newcomer as well.
  Notification(inserted, opInsert);
  return inserted;
}

TComponentPtr<TComponent> TComponent::RemoveComponent(TComponent* component) {
  const auto held = [&] {
    return std::any_of(FComponents.begin(), FComponents.end(),
                       [&](const auto& owned) { return owned.get() == component; });
  };
  if (component == nullptr || !held()) return nullptr;
  // A notification that raises leaves the component where it was.
  Notification(component, opRemove);
  std::exception_ptr none;
  // The message has already gone out, hence notify is false. The result can still be null if a
  // notification removed the component in the meantime.
  return DetachComponent(component, false, none);
}

TComponentPtr<TComponent> TComponent::DetachComponent(TComponent* component, bool notify,
                                                      std::exception_ptr& error) {
  if (notify) {
    try {
      Notification(component, opRemove);
    } catch (...) {
      KeepFirst(error);
    }
  }
  // Looked up only now: a notification may have changed the list.
  const auto it = std::find_if(FComponents.begin(), FComponents.end(),
                               [&](const auto& owned) { return owned.get() == component; });
  if (it == FComponents.end()) return nullptr;
  // Ownership is taken out before the erase; otherwise erasing the entry would destroy the
  // component.
  TComponentPtr<TComponent> detached = std::move(*it);
  FComponents.erase(it);
  detached->FOwner = nullptr;
  return detached;
}

void TComponent::DestroyComponents() {
  std::exception_ptr error;
  // The last child goes first, and the list is read afresh on each turn because notifications may
  // change it.
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back().get();
    // Runs while the child is still owned, so the components linked to it can still see its owner.
    child->PrepareDestruction(error);
    // The message to the siblings is sent only for a child flagged by FreeNotification; others
    // leave without it.
    TComponentPtr<TComponent> detached =
        DetachComponent(child, child->FComponentState.Contains(csFreeNotification), error);
    detached.reset();
  }
  // Reached only when the list is empty, so one failing notification does not keep the remaining
  // children alive.
  if (error) std::rethrow_exception(error);
}

void TComponent::PrepareDestruction(std::exception_ptr& error) noexcept {
  if (FDestructionPrepared) return;
  // Set before any notification runs, so a recipient that leads back here finds the work already
  // claimed.
  FDestructionPrepared = true;
  MarkDestroying();
  while (!FFreeNotifies.empty()) {
    TComponent* recipient = FFreeNotifies.back();
    // Unlinked before the call, so the loop moves on even when the recipient raises, and the
    // recipient may free itself while handling the message.
    UnlinkFreeNotification(recipient);
    try {
      recipient->Notification(this, opRemove);
    } catch (...) {
      KeepFirst(error);
    }
  }
}

void TComponent::MarkDestroying() {
  // A marked component has passed the mark to its children already, so the walk can stop here.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (const auto& component : FComponents) component->MarkDestroying();
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr) return;
  // Linked even between components of one owner: the owner's message alone would be lost
  // once either of them moves to another owner, leaving a dangling reference.
  if (component != this &&
      std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(component);
    // The link is kept on both sides. After a.FreeNotification(b), freeing a notifies b and
    // freeing b notifies a, and whichever goes first removes itself from the other's list.
    component->FFreeNotifies.push_back(this);
    component->FComponentState.Include(csFreeNotification);
  }
  // Set even when the link exists already or the argument is the component itself, because
  // DestroyComponents reads this flag.
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component != nullptr) UnlinkFreeNotification(component);
}

void TComponent::UnlinkFreeNotification(TComponent* component) {
  // Both lists must change together: an entry left on one side would later be followed to a freed
  // component. The csFreeNotification flags stay set.
  EraseLink(FFreeNotifies, component);
  EraseLink(component->FFreeNotifies, this);
}

void TComponent::BeginLoad() {
  IncludeLoading();
}

void TComponent::IncludeLoading() {
  FComponentState.Include(csLoading);
  for (const auto& component : FComponents) component->IncludeLoading();
}

void TComponent::EndLoad() {
  std::exception_ptr error;
  EndLoadTree(error);
  if (error) std::rethrow_exception(error);
}

// A parent's Loaded runs before those of its children. An error is kept and the walk continues, so
// a failure in one component does not leave the rest loading.
void TComponent::EndLoadTree(std::exception_ptr& error) {
  if (FComponentState.Contains(csLoading)) {
    try {
      Loaded();
    } catch (...) {
      KeepFirst(error);
    }
    // Also when an override skipped the base: a component left loading would ignore its
    // property setters for good.
    FComponentState.Exclude(csLoading);
  }
  // By index, since a Loaded may add or free components.
  for (int i = 0; i < ComponentCount(); ++i) FComponents[static_cast<size_t>(i)]->EndLoadTree(error);
}

void TComponent::Loaded() {
  FComponentState.Exclude(csLoading);
}

void TComponent::DefineProperties(TFiler&) {}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // Last first, and the index re-clamped after each call, because a component may free
  // others while it handles the message.
  int i = ComponentCount() - 1;
  while (i >= 0) {
    TComponent* child = FComponents[static_cast<size_t>(i)].get();
    child->Notification(component, operation);
    --i;
    // If child 5 of 6 frees two others, i drops to 4 while 4 children remain, so it is moved to 3,
    // the last valid index.
    if (i >= ComponentCount()) i = ComponentCount() - 1;
  }
}

void FreeComponent(TComponent* component) {
  // A component already being destroyed is left to whoever is destroying it, so a notification
  // handler may call this without a double delete.
  if (component == nullptr || component->FComponentState.Contains(csDestroying)) return;
  TComponent* owner = component->FOwner;
  if (owner == nullptr) throw EComponentError("A component without an owner is freed by its holder");
  std::exception_ptr error;
  component->PrepareDestruction(error);
  // Linked components were told by PrepareDestruction; this message goes through the owner's tree
  // and, unlike in DestroyComponents, is sent whatever the flag says.
  TComponentPtr<TComponent> detached = owner->DetachComponent(component, true, error);
  // Deleted before the rethrow, so the component is gone even when the caller receives an
  // exception.
  detached.reset();
  if (error) std::rethrow_exception(error);
}

void DatabaseError(const std::string& message, TComponent* component) {
  // The prefix names the source of the error; a component without a name adds nothing. Either way
  // the function does not return, and callers rely on that.
  if (component != nullptr && !component->Name().empty()) {
    throw EDatabaseError(component->Name() + ": " + message);
  }
  throw EDatabaseError(message);
}
