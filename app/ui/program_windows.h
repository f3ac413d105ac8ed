// The program's windows and second data module, created once at start-up in a fixed order and
// living until the end of the run. Every window but the main one is shown modally from it.
// User-interface thread only.
#pragma once

class TfrmMain;
class TfrmBracket;
class TfrmAddEditTourney;
class TfrmSelectTourney;
class TfrmAddEditPlayer;
class TfrmAddEditTeams;
class TfrmAbout;
class TfrmHelp;
class TfrmStandings;
class TfrmImport;
class Tdmr;
class TfrmDownloadConfig;

namespace kestrova {

struct TProgramWindows {
  TfrmMain* frmMain = nullptr;
  TfrmBracket* frmBracket = nullptr;
  TfrmAddEditTourney* frmAddEditTourney = nullptr;
  TfrmSelectTourney* frmSelectTourney = nullptr;
  TfrmAddEditPlayer* frmAddEditPlayer = nullptr;
  TfrmAddEditTeams* frmAddEditTeams = nullptr;
  TfrmAbout* frmAbout = nullptr;
  TfrmHelp* frmHelp = nullptr;
  TfrmStandings* frmStandings = nullptr;
  TfrmImport* frmImport = nullptr;
  Tdmr* dmr = nullptr;
  TfrmDownloadConfig* frmDownloadConfig = nullptr;
};

}  // namespace kestrova
