// Tdmr: the remote data module: a session, a database and two queries for the maker's database
// server, configured from the program's settings and never connected. User-interface thread.
#pragma once

#include "app/data/program_settings.h"
#include "platform/data/component.h"

class Tdmr : public TComponent {
 public:
  Tdmr(TComponent* owner, const kestrova::TProgramSettings& settings);
};
