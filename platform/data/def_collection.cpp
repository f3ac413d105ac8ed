#include "platform/data/def_collection.h"

#include "platform/base/exceptions.h"

void TDefCollection::EndUpdate() {
  if (FUpdateCount == 0) return;
  --FUpdateCount;
  Changed();
}

void TDefCollection::Changed() {
  // Definitions read by Update mirror the owner's source; they are not an edit the owner has to
  // hear about.
  if (FUpdateCount > 0 || FInternalUpdate || FOwner == nullptr) return;
  FOwner->DefChanged(*this);
}

void TDefCollection::DefError(const std::string& message) const {
  std::string name = FOwner != nullptr ? FOwner->DefsOwnerName() : std::string();
  throw EDatabaseError(name.empty() ? message : name + ": " + message);
}

void TDefCollection::UpdateDefs(void (TDefsOwner::*method)()) {
  if (FOwner == nullptr || FInternalUpdate) return;
  FInternalUpdate = true;
  BeginUpdate();
  try {
    (FOwner->*method)();
  } catch (...) {
    EndUpdate();
    FInternalUpdate = false;
    throw;
  }
  EndUpdate();
  FInternalUpdate = false;
  FUpdated = true;
}
