// The request codes of the messages a remote session, its databases, cursors and statements send
// to a database server (every code in one place), their names for the trace, and which requests
// may be sent a second time after a lost reply. Constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

// Each value travels in the 16-bit Code field that EncodeRequest writes into the request header,
// so it is part of the protocol: with a constant renumbered here alone, a server would take the
// message for a different request. The values are written out one by one, so adding a line shifts
// none of the others. Zero is a real code, so a zeroed Code cannot stand for "no request".
inline constexpr uint16_t REQUEST_RECONNECT = 0;
inline constexpr uint16_t REQUEST_LOGIN = 1;
inline constexpr uint16_t REQUEST_LOGOUT = 2;
inline constexpr uint16_t REQUEST_SESSIONPARAMS = 3;
inline constexpr uint16_t REQUEST_GETTABLENAMES = 4;
inline constexpr uint16_t REQUEST_OPENDATADIR = 5;
inline constexpr uint16_t REQUEST_CLOSEDATADIR = 6;
inline constexpr uint16_t REQUEST_ADDPASSWORD = 7;
inline constexpr uint16_t REQUEST_DELPASSWORD = 8;
inline constexpr uint16_t REQUEST_DELALLPASSWORDS = 9;
inline constexpr uint16_t REQUEST_GETDBNAMES = 10;
inline constexpr uint16_t REQUEST_STARTTXN = 11;
// A lost reply does not show whether the request ran. A commit that did run has already changed
// the server, which is the case that keeps such a code out of RequestMayBeRepeated.
inline constexpr uint16_t REQUEST_COMMITTXN = 12;
inline constexpr uint16_t REQUEST_ROLLBACKTXN = 13;
inline constexpr uint16_t REQUEST_CREATECURSOR = 14;
inline constexpr uint16_t REQUEST_OPENCURSOR = 15;
inline constexpr uint16_t REQUEST_CLOSECURSOR = 16;
inline constexpr uint16_t REQUEST_CLONECURSOR = 17;
inline constexpr uint16_t REQUEST_FREECURSOR = 18;
inline constexpr uint16_t REQUEST_SETINDEXNAME = 19;
// A cursor keeps the header of a request that moves the server cursor as the last one it sent, so
// a new positioning code also needs its answer in RequestKeepsCursorHeader.
inline constexpr uint16_t REQUEST_SETTOBEGIN = 20;
inline constexpr uint16_t REQUEST_SETTOEND = 21;
inline constexpr uint16_t REQUEST_SETTORECNO = 22;
inline constexpr uint16_t REQUEST_SETTOCURSOR = 23;
inline constexpr uint16_t REQUEST_GETCURRECORD = 24;
// Null BLOB fields add nothing to the end of this reply. A reader must therefore take the null
// indicators from the record first and walk the cursor's fields in order, or it would give a
// content to the wrong field. The server version that starts this, 3.11, is 31100 in the form of
// ClientEngineVersion, where 3.27 is 32700.
inline constexpr uint16_t REQUEST_CLONECURRECORD = 25;
inline constexpr uint16_t REQUEST_GETNEXTRECORD = 26;
inline constexpr uint16_t REQUEST_GETPRIORRECORD = 27;
// Sent a second time after a lost reply, an append that had already run could store the record
// twice.
inline constexpr uint16_t REQUEST_APPENDRECORD = 28;
inline constexpr uint16_t REQUEST_MODIFYRECORD = 29;
inline constexpr uint16_t REQUEST_DELETERECORD = 30;
inline constexpr uint16_t REQUEST_FLUSHBUFFERS = 31;
inline constexpr uint16_t REQUEST_FLUSHOSBUFFERS = 32;
inline constexpr uint16_t REQUEST_REFRESH = 33;
inline constexpr uint16_t REQUEST_SETTOBOOKMARK = 34;
inline constexpr uint16_t REQUEST_FIND = 35;
inline constexpr uint16_t REQUEST_SETRANGE = 36;
inline constexpr uint16_t REQUEST_RESETRANGE = 37;
inline constexpr uint16_t REQUEST_TABLEISLOCKED = 38;
inline constexpr uint16_t REQUEST_RECORDISLOCKED = 39;
inline constexpr uint16_t REQUEST_WRITELOCKTABLE = 40;
inline constexpr uint16_t REQUEST_WRITEUNLOCKTABLE = 41;
inline constexpr uint16_t REQUEST_WRITEUNLOCKRECORD = 42;
inline constexpr uint16_t REQUEST_LOCKSEMAPHORE = 43;
inline constexpr uint16_t REQUEST_UNLOCKSEMAPHORE = 44;
inline constexpr uint16_t REQUEST_GETDATAHEADER = 45;
inline constexpr uint16_t REQUEST_TABLEEXISTS = 46;
inline constexpr uint16_t REQUEST_PROGRESSCALLBACK = 47;
inline constexpr uint16_t REQUEST_CREATETABLE = 48;
inline constexpr uint16_t REQUEST_RESTRUCTURETABLE = 49;
inline constexpr uint16_t REQUEST_REPAIRTABLE = 50;
inline constexpr uint16_t REQUEST_UPGRADETABLE = 51;
inline constexpr uint16_t REQUEST_EMPTYTABLE = 52;
inline constexpr uint16_t REQUEST_DELETETABLE = 53;
inline constexpr uint16_t REQUEST_RENAMETABLE = 54;
inline constexpr uint16_t REQUEST_OPTIMIZETABLE = 55;
inline constexpr uint16_t REQUEST_COPYTABLE = 56;
inline constexpr uint16_t REQUEST_ADDPRIMARYINDEX = 57;
inline constexpr uint16_t REQUEST_ADDSECONDARYINDEX = 58;
inline constexpr uint16_t REQUEST_DELETEINDEX = 59;
inline constexpr uint16_t REQUEST_DELETEALLINDEXES = 60;
inline constexpr uint16_t REQUEST_SUPPRESSAUTOINC = 61;
// The content at the end of this reply is read like any other item, with a four-byte length in
// front: a BLOB of 100 bytes takes 104 there. ReadReplyItem refuses it with -1 when the capacity
// passed is smaller than the content.
inline constexpr uint16_t REQUEST_OPENBLOB = 62;
inline constexpr uint16_t REQUEST_FREEBLOB = 63;
inline constexpr uint16_t REQUEST_FREEALLBLOBS = 64;
inline constexpr uint16_t REQUEST_GETBLOB = 65;
inline constexpr uint16_t REQUEST_PUTBLOB = 66;
inline constexpr uint16_t REQUEST_TRUNCATEBLOB = 67;
inline constexpr uint16_t REQUEST_GETBLOBSIZE = 68;
inline constexpr uint16_t REQUEST_ADDEXPRFILTER = 69;
inline constexpr uint16_t REQUEST_ADDCALLBACKFILTER = 70;
inline constexpr uint16_t REQUEST_DROPFILTER = 71;
inline constexpr uint16_t REQUEST_ACTIVATEFILTER = 72;
inline constexpr uint16_t REQUEST_DEACTIVATEFILTER = 73;
inline constexpr uint16_t REQUEST_GETFILTEROPTIMIZELEVEL = 74;
inline constexpr uint16_t REQUEST_CALLBACKRESPONSE = 75;
inline constexpr uint16_t REQUEST_CREATESTMT = 76;
inline constexpr uint16_t REQUEST_PREPARESTMT = 77;
inline constexpr uint16_t REQUEST_SETSTMTPARAMS = 78;
inline constexpr uint16_t REQUEST_EXECUTESTMT = 79;
inline constexpr uint16_t REQUEST_FREESTMT = 80;
inline constexpr uint16_t REQUEST_SAVERESULT = 81;
inline constexpr uint16_t REQUEST_CONNECTPARAMS = 82;
inline constexpr uint16_t REQUEST_BEGINBUFFERLOAD = 83;
inline constexpr uint16_t REQUEST_ENDBUFFERLOAD = 84;
inline constexpr uint16_t REQUEST_BEGINBUFFERSAVE = 85;
inline constexpr uint16_t REQUEST_ENDBUFFERSAVE = 86;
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
inline constexpr uint16_t REQUEST_IMPORTTABLE = 115;
inline constexpr uint16_t REQUEST_EXPORTTABLE = 116;
// The values jump from 116 to 120 because the constants in namespace kestrova below hold 117 to
// 119. Two constants with the same value compile without complaint and would send the same
// request, so a new code must avoid those three as well.
inline constexpr uint16_t REQUEST_TEXTINDEXPARAMS = 120;
inline constexpr uint16_t REQUEST_BACKUPTABLE = 121;
inline constexpr uint16_t REQUEST_RESTORETABLE = 122;
inline constexpr uint16_t REQUEST_READRECORDBLOCK = 123;
inline constexpr uint16_t REQUEST_CANCELRECORD = 124;
inline constexpr uint16_t REQUEST_GETMAINADDRESS = 125;
inline constexpr uint16_t REQUEST_GETADMINADDRESS = 126;
inline constexpr uint16_t REQUEST_GETSERVERNAME = 127;
inline constexpr uint16_t REQUEST_SETTORECBUF = 128;
inline constexpr uint16_t REQUEST_READNEXTRECORDBLOCK = 129;
inline constexpr uint16_t REQUEST_READPRIORRECORDBLOCK = 130;
inline constexpr uint16_t REQUEST_READFIRSTRECORDBLOCK = 131;
inline constexpr uint16_t REQUEST_READLASTRECORDBLOCK = 132;
inline constexpr uint16_t REQUEST_READABSOLUTERECORDBLOCK = 133;
inline constexpr uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 134;
inline constexpr uint16_t REQUEST_REFRESHRECORDBLOCK = 135;
// For a cursor with one field of PhysicalSize 4 and one BLOB field, the block's item is 5 + 9 = 14
// bytes long, and the BLOB's content follows as a second item.
inline constexpr uint16_t REQUEST_ADDRECORDBLOCK = 136;
// The pointer's place in a BLOB field stays 4 bytes wide even where this program's own pointers
// take 8, so field data has to be converted field by field and not copied as it lies in memory.
inline constexpr uint16_t REQUEST_UPDATERECORDBLOCK = 137;
// The highest code. A further one needs a name in TranslateMessageConstant, which answers with an
// empty string above 138, and a decision in each of the two functions declared below.
inline constexpr uint16_t REQUEST_DELETERECORDBLOCK = 138;

namespace kestrova {

// Three requests travel without a name: the server's local and UTC date and time, and a user's
// new password.
inline constexpr uint16_t RequestGetDateTime = 117;
// Unlike the global constants above, these three need the kestrova qualifier outside the
// namespace. Their trace name is empty, so only the number tells one from another.
inline constexpr uint16_t RequestGetUTCDateTime = 118;
// This request changes what the server holds, so it falls outside the rule for sending a request
// again.
inline constexpr uint16_t RequestModifyUserPassword = 119;

// Whether a request may be sent again after its reply was lost: only requests that change
// nothing on the server, so that running one twice is the same as running it once.
bool RequestMayBeRepeated(uint16_t code);

// Whether a cursor keeps the header of this request as the last one it sent: the requests that
// neither move the server cursor nor replace what a read-ahead brought leave it as it was.
bool RequestKeepsCursorHeader(uint16_t code);

}  // namespace kestrova

// The request's name ("REQUEST_LOGIN") for the trace; empty for 117, 118, 119 and every code
// above 138.
std::string TranslateMessageConstant(uint16_t code);
