// A second copy of the program on the test's pool folder, in a process of its own: a child forked
// before this process opens anything, which starts a data module of its own on the same folder at
// the first request (so the tables exist by then) and carries out one request at a time (a
// statement, or holding a row in edit as an open bracket, teams or settings window does). The
// parent waits for each answer, so the two never act at once unless a row is held on purpose.
// Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/data/data_module.h"
#include "app/data/statement_runner.h"
#include "app/data/table_repair_messages.h"
#include "app/scripted_prompter.h"
#include "db/components/qorvex_session.h"
#include "db/components/qorvex_session_list.h"
#include "db/components/qorvex_table.h"
#include "platform/data/component.h"
#include "platform/io/file_system.h"
#include "test_support/temp_directory.h"

namespace kestrova::app_tests {

class TPeerProgram {
 public:
  // Forks the peer. Requires: the working directory is the pool folder and this process has no
  // engine session active (the child must open every table file itself); the first request comes
  // once this process has started its data module.
  TPeerProgram() {
    int toPeer[2];
    int fromPeer[2];
    if (::pipe(toPeer) != 0 || ::pipe(fromPeer) != 0) {
      ADD_FAILURE() << "no pipe for the peer";
      return;
    }
    std::fflush(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::close(toPeer[1]);
      ::close(fromPeer[0]);
      ::alarm(120);  // a parent that stops answering does not leave the peer behind
      int code = 98;
      try {
        code = Serve(toPeer[0], fromPeer[1]);
      } catch (...) {
      }
      ::_exit(code);  // never back into the tests
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    FToPeer = toPeer[1];
    FFromPeer = fromPeer[0];
  }
  ~TPeerProgram() {
    if (FToPeer >= 0) ::close(FToPeer);  // the peer ends when its requests end
    if (FFromPeer >= 0) ::close(FFromPeer);
    if (FPid > 0) {
      int status = 0;
      ::waitpid(FPid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer program failed: " << status;
    }
  }
  TPeerProgram(const TPeerProgram&) = delete;
  TPeerProgram& operator=(const TPeerProgram&) = delete;

  // Runs a statement other than SELECT; true when it ran.
  bool Exec(const std::string& sql) { return Ask('X', sql); }
  // Puts the first Picks2 row that passes the filter into edit, locking it, until Release.
  bool Hold(const std::string& filter) { return HoldRow("Picks2", filter); }
  // The same for a row of "Picks2", "Teams" or "Tourneys", as their windows hold it.
  bool HoldRow(const std::string& table, const std::string& filter) { return Ask('H', table + '|' + filter); }
  // Cancels the held row's edit.
  bool Release() { return Ask('R', ""); }
  // Whether the peer's start (made now, at its first request, when it is this one) said that it
  // repaired the table of that file name ("PLAYERS.DAT").
  bool StartRepaired(const std::string& fileName) { return Ask('N', fileName); }
  // Runs a statement whose nth write to a file fails, and ends the peer at once when it does, as
  // a kill between two of its writes would: true when the peer was ended so.
  bool ExecCut(const std::string& sql, int nthWrite) {
    if (Ask('C', std::to_string(nthWrite) + '|' + sql)) return false;
    char rest = 0;
    return ::read(FFromPeer, &rest, 1) == 0;
  }

 private:
  bool Ask(char request, const std::string& text) {
    const std::string message = request + text + '\n';
    if (::write(FToPeer, message.data(), message.size()) != static_cast<ssize_t>(message.size())) return false;
    char answer = 0;
    return ::read(FFromPeer, &answer, 1) == 1 && answer == '1';
  }

  // The child: one request per line, each through a data module of its own on the pool folder,
  // made at the first request, once the parent has made the tables.
  static int Serve(int in, int out) {
    test_support::TTempDirectory privateDir{"kestrova-peer-private"};
    TScriptedPrompter prompter;
    TComponentPtr<TdmodMain> module;
    TQORVEXTable* held = nullptr;
    std::string line;
    char c = 0;
    while (::read(in, &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      bool done = false;
      bool found = true;  // what an 'N' request asks; every other request is done when it ran
      try {
        if (!module) {
          module = MakeComponent<TdmodMain>(prompter, privateDir.Path());
          module->tblPicks2->Open();
        }
        const std::string text = line.substr(1);
        if (line[0] == 'X') {
          kestrova::ExecStatement(*module->qMisc3, text);
        } else if (line[0] == 'H') {
          const std::string table = text.substr(0, text.find('|'));
          held = table == "Teams" ? module->tblTeams : table == "Tourneys" ? module->tblTourneys : module->tblPicks2;
          if (!held->Active()) held->Open();
          held->SetFilter(text.substr(text.find('|') + 1));
          held->SetFiltered(true);
          held->First();
          held->Edit();
        } else if (line[0] == 'C') {
          const std::size_t bar = text.find('|');
          FsInjectFault(TFsFaultOperation::Write, std::stoull(text.substr(0, bar)), EIO);
          try {
            kestrova::ExecStatement(*module->qMisc3, text.substr(bar + 1));
          } catch (...) {
          }
          if (FsFaultStruck(TFsFaultOperation::Write)) ::_exit(0);
          FsClearFaults();
        } else if (line[0] == 'N') {
          const std::vector<std::string> shown = prompter.Messages();
          found = std::find(shown.begin(), shown.end(), TableRepairedNotice(text)) != shown.end();
        } else if (line[0] == 'R' && held != nullptr) {
          held->Cancel();
          held->SetFiltered(false);
          held = nullptr;
        }
        done = found;
      } catch (...) {
        done = false;
      }
      line.clear();
      const char answer = done ? '1' : '0';
      if (::write(out, &answer, 1) != 1) break;
    }
    module.reset();
    ::Session().SetActive(false);
    return 0;
  }

  pid_t FPid = -1;
  int FToPeer = -1;
  int FFromPeer = -1;
};

}  // namespace kestrova::app_tests
