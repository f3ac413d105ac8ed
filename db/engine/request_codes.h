// The request codes of the messages a remote session sends to its database server, their names
// for the trace, and which requests may be sent a second time after a lost reply. Constants and
// pure functions; any thread. The codes that qorvexen.h already declares come from there.
#pragma once

#include <cstdint>
#include <string>

#include "db/engine/qorvexen.h"

inline constexpr uint16_t REQUEST_RECONNECT = 0;
inline constexpr uint16_t REQUEST_LOGIN = 1;
inline constexpr uint16_t REQUEST_LOGOUT = 2;
inline constexpr uint16_t REQUEST_GETDBNAMES = 10;
inline constexpr uint16_t REQUEST_ADDPRIMARYINDEX = 57;
inline constexpr uint16_t REQUEST_ADDSECONDARYINDEX = 58;
inline constexpr uint16_t REQUEST_DELETEINDEX = 59;
inline constexpr uint16_t REQUEST_DELETEALLINDEXES = 60;
inline constexpr uint16_t REQUEST_CONNECTPARAMS = 82;
inline constexpr uint16_t REQUEST_GETUSERNAMES = 87;
inline constexpr uint16_t REQUEST_ADDUSER = 88;
inline constexpr uint16_t REQUEST_MODIFYUSER = 89;
inline constexpr uint16_t REQUEST_DELETEUSER = 90;
inline constexpr uint16_t REQUEST_GETUSER = 91;
inline constexpr uint16_t REQUEST_ADDDB = 92;
inline constexpr uint16_t REQUEST_MODIFYDB = 93;
inline constexpr uint16_t REQUEST_DELETEDB = 94;
inline constexpr uint16_t REQUEST_GETDB = 95;
inline constexpr uint16_t REQUEST_GETDBUSERNAMES = 96;
inline constexpr uint16_t REQUEST_ADDDBUSER = 97;
inline constexpr uint16_t REQUEST_MODIFYDBUSER = 98;
inline constexpr uint16_t REQUEST_DELETEDBUSER = 99;
inline constexpr uint16_t REQUEST_GETDBUSER = 100;
inline constexpr uint16_t REQUEST_MODIFYCONFIG = 101;
inline constexpr uint16_t REQUEST_GETCONFIG = 102;
inline constexpr uint16_t REQUEST_GETLOG = 103;
inline constexpr uint16_t REQUEST_STARTSERVER = 104;
inline constexpr uint16_t REQUEST_STOPSERVER = 105;
inline constexpr uint16_t REQUEST_GETUPTIME = 106;
inline constexpr uint16_t REQUEST_GETMEMORYUSAGE = 107;
inline constexpr uint16_t REQUEST_GETMAINPORT = 108;
inline constexpr uint16_t REQUEST_GETADMINPORT = 109;
inline constexpr uint16_t REQUEST_GETSESSIONS = 110;
inline constexpr uint16_t REQUEST_GETCONNECTEDSESSIONS = 111;
inline constexpr uint16_t REQUEST_GETSESSIONINFO = 112;
inline constexpr uint16_t REQUEST_DISCONNECTSESSION = 113;
inline constexpr uint16_t REQUEST_REMOVESESSION = 114;
inline constexpr uint16_t REQUEST_GETMAINADDRESS = 125;
inline constexpr uint16_t REQUEST_GETADMINADDRESS = 126;
inline constexpr uint16_t REQUEST_GETSERVERNAME = 127;

namespace kestrova {

// Three requests travel without a name: the server's local and UTC date and time, and a user's
// new password.
inline constexpr uint16_t RequestGetDateTime = 117;
inline constexpr uint16_t RequestGetUTCDateTime = 118;
inline constexpr uint16_t RequestModifyUserPassword = 119;

// Whether a request may be sent again after its reply was lost: only requests that change
// nothing on the server, so that running one twice is the same as running it once.
bool RequestMayBeRepeated(uint16_t code);

}  // namespace kestrova

// The request's name ("REQUEST_LOGIN") for the trace; empty for 117, 118, 119 and every code
// above 138.
std::string TranslateMessageConstant(uint16_t code);
