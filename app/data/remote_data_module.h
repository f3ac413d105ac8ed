// Tdmr: the remote data module: a session, a database and two queries for the maker's database
// server. Host, user, password and remote database come from the program's settings (empty unless
// the settings file gives them); nothing here connects or opens them. User-interface thread.
#pragma once

#include "app/data/program_settings.h"
#include "platform/data/component.h"

class TQORVEXDatabase;
class TQORVEXQuery;
class TQORVEXSession;

class Tdmr : public TComponent {
 public:
  Tdmr(TComponent* owner, const kestrova::TProgramSettings& settings);

  // Owned through the component tree.
  TQORVEXSession* sessKVRemote = nullptr;
  TQORVEXDatabase* dbKVRemote = nullptr;
  TQORVEXQuery* qryMisc1 = nullptr;
  TQORVEXQuery* qryMisc2 = nullptr;
};
