// TQORVEXSessionList, the one list of every session of the process (the global Sessions()), with
// the default session "Default" (the global Session()), the numbering of automatic session names,
// the process-wide lock that serialises session activity, and the engine session that the
// default session started. Both globals live from first use to program end; any thread, under
// the list's locks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/bits.h"
#include "platform/base/critical_section.h"
#include "platform/base/thread_list.h"
#include "platform/data/component.h"

class TDataSession;
class TQORVEXSession;
class TStrings;

class TQORVEXSessionList {
 public:
  TQORVEXSessionList();
  // Frees every session (CloseAll); never throws.
  ~TQORVEXSessionList();
  TQORVEXSessionList(const TQORVEXSessionList&) = delete;
  TQORVEXSessionList& operator=(const TQORVEXSessionList&) = delete;

  // Appends the session; the first one ever added owns the engine.
  void AddSession(TQORVEXSession* session);
  void RemoveSession(TQORVEXSession* session);
  // Frees every session, last first: those the list made itself and those with an owner; a
  // session held by a caller without owner is only deactivated. Failures are reported.
  void CloseAll() noexcept;
  int Count();
  TQORVEXSession* Sessions(int index);
  // An empty name gives the default session.
  TQORVEXSession* FindSession(const std::string& name);
  // "Session name %s is not valid." when nothing is found.
  TQORVEXSession* SessionByName(const std::string& name);
  void GetSessionNames(TStrings& list);
  // Finds or makes (held by the list) the named session and activates it.
  TQORVEXSession* OpenSession(const std::string& name);
  // The session whose engine session is the engine's current one, without activating any;
  // none while the engine is stopped.
  TQORVEXSession* CurrentSession();
  void SetCurrentSession(TQORVEXSession* session);

  // The default session, made on first use.
  TQORVEXSession& DefaultSession();
  // Makes the default session unless it exists, is being made or the list is closing, so that
  // the default session is always the first one and owns the engine.
  void EnsureDefaultSession();
  TCriticalSection& CriticalSection() { return FCriticalSection; }
  TBits& AutoNumbers() { return FAutoNumbers; }

  // The engine, started by the default session and stopped when the last session stops:
  // EngineSession is the engine session the default session runs on while the engine runs.
  TDataSession* EngineSession() const { return FEngineSession; }
  // Starts the engine when it is not running and answers its session.
  TDataSession* StartEngine();
  // Stops the engine when it runs and no session is active any more.
  void StopEngineWhenIdle();
  // Any session other than `except` active.
  bool OtherSessionActive(const TQORVEXSession* except);

 private:
  std::vector<TQORVEXSession*> Snapshot();

  TThreadList FSessions;
  TBits FAutoNumbers;
  TCriticalSection FCriticalSection;
  std::vector<TComponentPtr<TQORVEXSession>> FOwnedSessions;
  TQORVEXSession* FDefaultSession = nullptr;
  bool FMakingDefault = false;
  bool FClosing = false;
  TDataSession* FEngineSession = nullptr;
};

TQORVEXSessionList& Sessions();
TQORVEXSession& Session();
