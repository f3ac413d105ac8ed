/*
 * Keeps the process's sessions in a locked list, finds or makes them by name, and starts and stops
 * the engine they share. Walks over the sessions use a copy taken under the list's lock, so the
 * lock is not held while a session is asked or closed. Sessions made here are also held in
 * FOwnedSessions, which decides how CloseAll disposes of each. The engine runs while
 * FEngineSession is set, and it is stopped only when no listed session is active.
 */
#include "db/components/qorvex_session_list.h"

#include <mutex>

#include "db/components/qorvex_session.h"
#include "db/components/qorvextb.h"
#include "db/engine/data_session.h"
#include "platform/base/text.h"
#include "platform/data/application.h"
#include "platform/io/strings.h"

TQORVEXSessionList::TQORVEXSessionList() = default;

TQORVEXSessionList::~TQORVEXSessionList() { CloseAll(); }

// The copy holds plain pointers: it lets sessions leave the list during a walk, but keeps none of
// them alive.
std::vector<TQORVEXSession*> TQORVEXSessionList::Snapshot() {
  TThreadList::TLocked locked(FSessions);
  std::vector<TQORVEXSession*> sessions;
  for (int i = 0; i < locked->Count(); ++i) sessions.push_back(static_cast<TQORVEXSession*>(locked->Items(i)));
  return sessions;
}

void TQORVEXSessionList::AddSession(TQORVEXSession* session) {
  TThreadList::TLocked locked(FSessions);
  // Tested under the same lock as the addition, so two threads adding at once cannot both be
  // first.
  if (locked->Count() == 0) session->FOwnsEngine = true;
  locked->Add(session);
}

void TQORVEXSessionList::RemoveSession(TQORVEXSession* session) {
  FSessions.Remove(session);
  if (session == FDefaultSession) FDefaultSession = nullptr;
}

void TQORVEXSessionList::CloseAll() noexcept {
  // Keeps EnsureDefaultSession from making a new default session while the list is being emptied.
  FClosing = true;
  std::vector<TQORVEXSession*> sessions = Snapshot();
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    TQORVEXSession* session = *it;
    try {
      bool owned = false;
      for (auto& held : FOwnedSessions) {
        if (held.get() == session) {
          // Frees the session but leaves an empty slot, so the vector does not change size under
          // the loop; the slots are removed after the walk.
          held.reset();
          owned = true;
        }
      }
      if (owned) continue;
      if (session->Owner() != nullptr) {
        FreeComponent(session);
      } else {
        // Held by a caller, who frees it: only its engine session goes.
        session->SetActive(false);
      }
    } catch (...) {
      kestrova::ReportException(std::current_exception());
    }
  }
  std::erase_if(FOwnedSessions, [](const auto& held) { return held == nullptr; });
  // A caller's session that stayed may still hold nothing, but the engine stops with the list.
  try {
    StopEngineWhenIdle();
  } catch (...) {
    kestrova::ReportException(std::current_exception());
  }
  FClosing = false;
}

int TQORVEXSessionList::Count() {
  TThreadList::TLocked locked(FSessions);
  return locked->Count();
}

TQORVEXSession* TQORVEXSessionList::Sessions(int index) {
  TThreadList::TLocked locked(FSessions);
  return static_cast<TQORVEXSession*>(locked->Items(index));
}

TQORVEXSession* TQORVEXSessionList::FindSession(const std::string& name) {
  if (name.empty()) return &DefaultSession();
  for (TQORVEXSession* session : Snapshot()) {
    // Names are compared without regard to case, so "default" finds "Default".
    if (SameText(session->SessionName(), name)) return session;
  }
  return nullptr;
}

TQORVEXSession* TQORVEXSessionList::SessionByName(const std::string& name) {
  TQORVEXSession* session = FindSession(name);
  if (session == nullptr) DatabaseErrorFmt(SInvalidSessionName, name);
  return session;
}

void TQORVEXSessionList::GetSessionNames(TStrings& list) {
  list.Clear();
  list.BeginUpdate();
  try {
    for (TQORVEXSession* session : Snapshot()) list.Add(session->SessionName());
  } catch (...) {
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

TQORVEXSession* TQORVEXSessionList::OpenSession(const std::string& name) {
  TQORVEXSession* session = FindSession(name);
  if (session == nullptr) {
    // Held by the list before it is named, so if the name is refused, removing the last entry
    // frees the new session.
    FOwnedSessions.push_back(MakeComponent<TQORVEXSession>());
    session = FOwnedSessions.back().get();
    try {
      session->SetSessionName(name);
    } catch (...) {
      FOwnedSessions.pop_back();
      throw;
    }
  }
  session->SetActive(true);
  return session;
}

TQORVEXSession* TQORVEXSessionList::CurrentSession() {
  if (FEngineSession == nullptr) return nullptr;
  TDataSession* current = GetCurrentDataSession();
  for (TQORVEXSession* session : Snapshot()) {
    // The null test matters when the engine has no current session: without it, an inactive
    // session would match.
    if (session->RawHandle() != nullptr && session->RawHandle() == current) return session;
  }
  return nullptr;
}

void TQORVEXSessionList::SetCurrentSession(TQORVEXSession* session) {
  if (session != nullptr && session->RawHandle() != nullptr) SetCurrentDataSession(session->RawHandle());
}

TQORVEXSession& TQORVEXSessionList::DefaultSession() {
  EnsureDefaultSession();
  // Reached when none could be made, for example while the list is closing or when other sessions
  // were added first.
  if (FDefaultSession == nullptr) DatabaseErrorFmt(SInvalidSessionName, "Default");
  return *FDefaultSession;
}

void TQORVEXSessionList::EnsureDefaultSession() {
  std::lock_guard guard(FCriticalSection);
  if (FDefaultSession == nullptr && !FMakingDefault && !FClosing && Count() == 0) {
    FMakingDefault = true;
    try {
      FOwnedSessions.push_back(MakeComponent<TQORVEXSession>());
      FDefaultSession = FOwnedSessions.back().get();
      FDefaultSession->FSessionName = "Default";
    } catch (...) {
      FMakingDefault = false;
      throw;
    }
    FMakingDefault = false;
  }
}

TDataSession* TQORVEXSessionList::StartEngine() {
  if (FEngineSession == nullptr) {
    InitializeQORVEX();
    // Remembered right after the start, because StopEngineWhenIdle must make this same session
    // current again.
    FEngineSession = GetCurrentDataSession();
  }
  return FEngineSession;
}

bool TQORVEXSessionList::OtherSessionActive(const TQORVEXSession* except) {
  for (TQORVEXSession* session : Snapshot()) {
    if (session != except && session->Active()) return true;
  }
  return false;
}

void TQORVEXSessionList::StopEngineWhenIdle() {
  if (FEngineSession == nullptr || OtherSessionActive(nullptr)) return;
  // The engine frees the session current at that moment: its own.
  SetCurrentDataSession(FEngineSession);
  // Cleared before the exit call, so the list no longer points to a session the engine is about to
  // free.
  FEngineSession = nullptr;
  ExitQORVEX();
}

TQORVEXSessionList& Sessions() {
  // Built on the first call and destroyed at program end, when its destructor closes the remaining
  // sessions.
  static TQORVEXSessionList list;
  return list;
}

TQORVEXSession& Session() { return Sessions().DefaultSession(); }
