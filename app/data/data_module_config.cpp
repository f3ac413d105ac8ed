// The data module's reading of the configuration file "KVCONFIG.XML" in the working directory.
#include <string>

#include "app/data/data_module.h"
#include "app/data/prompter.h"
#include "app/pool/config_reader.h"
#include "platform/io/file_system.h"

namespace {

constexpr const char* ConfigFileName = "KVCONFIG.XML";

}  // namespace

bool TdmodMain::LoadConfigXml() {
  // URL 4 and the team file name keep an earlier reading's values until the file gives new ones.
  ConfigYear.clear();
  for (int k = 1; k <= 3; ++k) ConfigUrl[k].clear();
  ConfigMessage.clear();
  ConfigUrlCount = 0;
  ConfigUrlSet.fill(false);
  ConfigRefusal.clear();

  // The name as the folder spells it: the file is the same one whatever the letter case.
  std::string fileName;
  kestrova::FsLookupName(ConfigFileName, fileName);
  if (!kestrova::FsExists(fileName)) {
    FPrompter.ShowWarning("WARNING:  No Current Configuration XML file found!");
    return false;
  }

  kestrova::TConfigValues values;
  values.ConfigUrl = ConfigUrl;
  values.TeamFileName = TeamFileName;
  kestrova::TConfigReading reading = kestrova::TConfigReading::crUnreadable;
  std::string error;
  try {
    reading = kestrova::ReadConfigFile(fileName, values, error);
  } catch (...) {
    // An unreadable file ends the reading quietly; what was read so far is kept.
    reading = kestrova::TConfigReading::crUnreadable;
    error = "The configuration file cannot be read.";
  }
  // A file too large to be a configuration is not read at all, and the program goes on as it
  // does without one.
  if (reading == kestrova::TConfigReading::crTooLarge)
    FPrompter.ShowWarning("WARNING:  The Current Configuration XML file is larger than " +
                          std::to_string(kestrova::ConfigFileByteLimit) + " bytes and was not read!");
  ConfigYear = values.ConfigYear;
  ConfigUrl = values.ConfigUrl;
  ConfigUrlCount = values.ConfigUrlCount;
  ConfigUrlSet = values.ConfigUrlSet;
  TeamFileName = values.TeamFileName;
  ConfigMessage = values.ConfigMessage;
  if (reading != kestrova::TConfigReading::crComplete) ConfigRefusal = error;
  return reading == kestrova::TConfigReading::crComplete;
}
