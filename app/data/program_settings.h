// TProgramSettings: the program's own settings, read once at start from "kestrova.conf" in the
// working directory: what the pool's files leave open (the maker's web address, the download host,
// the remote server). Lines "Name=Value"; "#" starts a comment line; a missing file or name means
// an empty value. User-interface thread.
#pragma once

#include <string>

namespace kestrova {

struct TProgramSettings {
  // A day: the longest stall a download may be allowed, and far within what its use in
  // milliseconds can hold.
  static constexpr int MaxHttpTimeoutSeconds = 86400;
  static constexpr int DefaultHttpTimeoutSeconds = 30;
  // Whether a number of seconds may be a download's time-out: 1 to MaxHttpTimeoutSeconds.
  static constexpr bool IsHttpTimeout(long long seconds) { return seconds > 0 && seconds <= MaxHttpTimeoutSeconds; }

  std::string WebAddress;      // shown in the main window's caption and in About; may be empty
  std::string DownloadHost;    // host (and optional ":port") of the configuration download
  int HttpTimeoutSeconds = DefaultHttpTimeoutSeconds;  // how long a download may stall before it fails
  std::string RemoteHost;      // the remote data module's server
  std::string RemoteUserName;
  std::string RemotePassword;
  std::string RemoteDatabase;  // the database on that server that dbKVRemote names

  // Reads fileName; a missing file leaves every value as it is. A line that cannot be read is
  // skipped: a number outside its setting's range is such a line. Unknown names are ignored.
  static TProgramSettings Load(const std::string& fileName);
};

// The settings file's name in the working directory.
inline constexpr const char* ProgramSettingsFileName = "kestrova.conf";

}  // namespace kestrova
