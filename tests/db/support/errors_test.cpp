/*
 * Checks the raising of engine errors with their contexts, the building of their messages, and the
 * process-wide record of the last error. RaiseError fills that record and throws, so a test raises
 * first, often through RaiseAndCatch, and then compares the exception with what GetErrorContext,
 * GetLastErrorNumber and GetErrorString return. The record outlives the exception, so tests that
 * depend on its contents set it first. The last two tests cover the lock that keeps the record
 * whole across threads, and conversion errors are checked as a separate exception type.
 */
#include "db/support/errors.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "db/support/qorvex_engine_error.h"
#include "platform/base/exceptions.h"

namespace {

// The seven contexts in the engine's order: server, user, database, table, field, index, message.
using TContexts = std::array<std::string, 7>;

// Raises code with the contexts and the given operating-system error current, and returns what
// was thrown.
EQORVEXEngineError RaiseAndCatch(uint16_t code, const TContexts& c, int osError = 0) {
  try {
    // RaiseError takes the operating-system error from errno, so it is set directly before the
    // call. The default 0 also wipes a value left by earlier work.
    errno = osError;
    RaiseError(code, c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
  } catch (const EQORVEXEngineError& e) {
    return e;
  }
  // ADD_FAILURE and not FAIL, because FAIL returns without a value and this function must return
  // one. The exception built below only lets the caller go on.
  ADD_FAILURE() << "no exception";
  return EQORVEXEngineError(code);
}

TEST(RaiseError, RaisesTheEngineExceptionWithItsCode) {
  try {
    RaiseError(QORVEX_KEYVIOL, "", "", "", "Customers", "", "ByName");
    FAIL() << "no exception";
  } catch (const EQORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 9729);
    EXPECT_EQ(e.ErrorTable, "Customers");
    EXPECT_EQ(e.ErrorIndex, "ByName");
  }
}

// One raise and the full text it must produce. OSError goes in through errno and is also the
// expected OSErrorCode; Contexts written as {} gives seven empty strings.
struct TMessageCase {
  uint16_t Code;
  TContexts Contexts;
  int OSError;
  const char* Message;
};

TEST(RaiseError, MessageFillsThePlaceholdersFromTheirContexts) {
  // Context text is inserted as it is, so the percent signs in the 11949 row stay. The 8708 rows
  // show an optional ending: with an empty message the dash goes too. Rows 0, 11284, 1 and 65535
  // have no text of their own and share the general one.
  const TMessageCase cases[] = {
      {9729,
       {"srv", "usr", "db", "Customers", "Name", "ByName", "extra"},
       0,
       "QORVEX Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'Customers'"},
      {11047,
       {"", "", "", "Customers", "", "", ""},
       87,
       "QORVEX Engine Error # 11047 An unknown operating system error 87 occurred with the table "
       "'Customers'"},
      {11047,
       {"", "", "", "T", "", "", ""},
       -3,
       "QORVEX Engine Error # 11047 An unknown operating system error -3 occurred with the table 'T'"},
      {11290,
       {"srv", "usr", "db", "tbl", "fld", "idx", "msg"},
       0,
       "QORVEX Engine Error # 11290 The user name is either invalid or blank"},
      {11288,
       {"10.0.0.1", "alice", "Pool", "", "", "", ""},
       0,
       "QORVEX Engine Error # 11288 The user 'alice' is not authorized to perform this operation with the "
       "database 'Pool' on the database server at '10.0.0.1'"},
      {11279,
       {"host", "", "", "", "", "", "boom"},
       0,
       "QORVEX Engine Error # 11279 An unknown error ('boom') occurred with the connection to the database "
       "server at 'host', please check the server log"},
      {12292,
       {"", "", "", "Teams", "Seed", "BySeed", ""},
       0,
       "QORVEX Engine Error # 12292 Invalid field 'Seed' specified for the index 'BySeed' in the table "
       "'Teams'"},
      {8964,
       {"", "", "", "Picks", "", "", ""},
       0,
       "QORVEX Engine Error # 8964 A write to the table 'Picks' failed part-way and the table must be "
       "repaired before it can be changed"},
      {9499,
       {"", "", "/srv/pool/", "", "", "", ""},
       0,
       "QORVEX Engine Error # 9499 Too many opens and statements hold the database '/srv/pool/'"},
      {10051,
       {"", "", "", "Picks", "", "", "Expected ')' but found end of text"},
       0,
       "QORVEX Engine Error # 10051 Filter error for the table 'Picks' - Expected ')' but found end of text"},
      {11949,
       {"", "", "", "", "", "", "%s 100% %d"},
       0,
       "QORVEX Engine Error # 11949 SQL error - %s 100% %d"},
      {10758, {}, 0, "QORVEX Engine Error # 10758 The database engine is not initialized"},
      // A record changed or deleted names its cause when the raiser gives one.
      {8708,
       {"", "", "", "Cases", "", "ByName", "Bookmark is not of the current index"},
       0,
       "QORVEX Engine Error # 8708 Record has been changed or deleted by another user, session, or table "
       "cursor in the table 'Cases' - Bookmark is not of the current index"},
      {8708,
       {"", "", "", "Cases", "", "", ""},
       0,
       "QORVEX Engine Error # 8708 Record has been changed or deleted by another user, session, or table "
       "cursor in the table 'Cases'"},
      {15878,
       {"", "", "", "Teams", "", "", ""},
       0,
       "QORVEX Engine Error # 15878 The language driver for the table 'Teams' is not available or installed"},
      {0, {"", "", "", "T", "", "", ""}, 0, "QORVEX Engine Error # 0 An unknown error occurred"},
      {11284, {"srv", "", "", "", "", "", ""}, 0, "QORVEX Engine Error # 11284 An unknown error occurred"},
      {1, {}, 0, "QORVEX Engine Error # 1 An unknown error occurred"},
      {65535, {}, 0, "QORVEX Engine Error # 65535 An unknown error occurred"},
  };
  for (const TMessageCase& c : cases) {
    SCOPED_TRACE(c.Code);
    const EQORVEXEngineError e = RaiseAndCatch(c.Code, c.Contexts, c.OSError);
    EXPECT_EQ(e.Message(), c.Message);
    EXPECT_EQ(e.ErrorCode, c.Code);
    EXPECT_EQ(e.OSErrorCode, c.OSError);
    EXPECT_EQ(GetLastErrorNumber(), c.Code);
    // Contexts that the message leaves out are still carried by the exception.
    const TContexts carried = {e.ErrorServer, e.ErrorUser,  e.ErrorDatabase, e.ErrorTable,
                               e.ErrorField,  e.ErrorIndex, e.ErrorMessage};
    EXPECT_EQ(carried, c.Contexts);
  }
}

TEST(RaiseError, RecordsTheErrorForGetErrorContext) {
  RaiseAndCatch(QORVEX_OSEACCES, {"s", "u", "d", "t", "f", "i", "m"}, 5);
  const char* expected[] = {"s", "u", "d", "t", "f", "i", "m", "5", "0"};
  // Items 0 to 6 are the contexts in the order of the arguments and item 7 is the operating-system
  // error as text; an item number outside the list gives an empty string, not an error.
  for (int item = 0; item < 9; ++item) EXPECT_EQ(GetErrorContext(item), expected[item]) << item;
  EXPECT_EQ(GetErrorContext(9), "");
  EXPECT_EQ(GetErrorContext(-1), "");
  EXPECT_EQ(GetLastErrorNumber(), QORVEX_OSEACCES);

  // A later raise replaces every item, including those it leaves empty.
  RaiseAndCatch(QORVEX_COMPRESS, {}, -2);
  EXPECT_EQ(GetErrorContext(0), "");
  EXPECT_EQ(GetErrorContext(7), "-2");
}

TEST(RaiseError, KeepsEachContextAsAShortString) {
  const std::string longName(300, 'x');
  const EQORVEXEngineError e = RaiseAndCatch(QORVEX_TABLEEXISTS, {"", "", "", longName, "", "", ""});
  // A short string holds at most 255 characters, so 45 of the 300 are dropped, in the exception
  // and in the record alike.
  EXPECT_EQ(e.ErrorTable, std::string(255, 'x'));
  EXPECT_EQ(GetErrorContext(3), std::string(255, 'x'));
}

TEST(GetErrorString, CutsTheMessageTo254Characters) {
  const std::string name(200, 'n');
  const EQORVEXEngineError e = RaiseAndCatch(QORVEX_REMOTENOTAUTH, {name, name, name, "", "", "", ""});
  // Only the code is passed; the names come from the record that the raise above filled.
  const std::string message = GetErrorString(QORVEX_REMOTENOTAUTH);
  ASSERT_EQ(message.size(), 254u);
  // The cut falls inside the fixed text after the user name: 10 characters before it and 200 of it
  // leave 44, so the database name is never reached.
  const std::string whole = "The user '" + name +
                            "' is not authorized to perform this operation with the database '" + name +
                            "' on the database server at '" + name + "'";
  EXPECT_EQ(message, whole.substr(0, 254));
  // The prefix is added after the cut, so the exception's message is longer than 254 characters.
  EXPECT_EQ(e.Message(), "QORVEX Engine Error # 11288 " + message);

  // The buffer form writes the same text, zero-terminated, and never past the buffer.
  std::array<char, 255> buffer;
  // Filled with a character other than zero, so the comparison passes only if the call writes the
  // terminator itself. The 255 bytes hold 254 characters and that zero.
  buffer.fill('\x7F');
  GetErrorString(QORVEX_REMOTENOTAUTH, buffer.data(), buffer.size());
  EXPECT_EQ(std::string(buffer.data()), message);
  std::array<char, 8> small;
  small.fill('\x7F');
  GetErrorString(QORVEX_REMOTENOTAUTH, small.data(), small.size());
  EXPECT_EQ(std::string(small.data()), "The use");
  GetErrorString(QORVEX_REMOTENOTAUTH, small.data(), 0);  // an empty buffer is left alone
  GetErrorString(QORVEX_REMOTENOTAUTH, nullptr, 10);
}

TEST(ErrorTable, NamesTheDefinedCodesAndOnlyThose) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "QORVEX_NONE"},
      {11284, "QORVEX_REMOTECALLBACK"},
      {9729, "QORVEX_KEYVIOL"},
      {8705, "QORVEX_BOF"},
      {15878, "QORVEX_CANNOTLOADLDDRV"},
      {11949, "QORVEX_SQLPARSE"},
      {8964, "QORVEX_NEEDREPAIR"},
      {9499, "QORVEX_DATABASEUSELIMIT"},
      {9500, "QORVEX_TABLEUSELIMIT"},
      {1, ""},
      {8707, ""},
      {65535, ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(TranslateErrorConstant(code), name) << code;

  // Every one of the 95 codes has a name, and all but 0 and 11284 a message of their own.
  int named = 0;
  int withMessage = 0;
  // An int is needed: a uint16_t wraps from 65535 to 0 and the loop would not end.
  for (int code = 0; code <= 0xFFFF; ++code) {
    if (!TranslateErrorConstant(static_cast<uint16_t>(code)).empty()) ++named;
    // The whole text is compared, so code 11047, whose message begins with similar words, still
    // counts as having its own.
    if (GetErrorString(static_cast<uint16_t>(code)) != "An unknown error occurred") ++withMessage;
  }
  EXPECT_EQ(named, 95);
  EXPECT_EQ(withMessage, 93);
}

TEST(ConvertExceptionToStatus, GivesTheEngineCodeOrOSUnknown) {
  EXPECT_EQ(ConvertExceptionToStatus(RaiseAndCatch(QORVEX_LOCKED, {})), QORVEX_LOCKED);
  EXPECT_EQ(ConvertExceptionToStatus(EConvertError("bad date")), QORVEX_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToStatus(EDatabaseError("not in edit mode")), QORVEX_OSUNKNOWN);
  EXPECT_EQ(ConvertExceptionToStatus(std::runtime_error("other")), QORVEX_OSUNKNOWN);
}

// The message of the conversion error that raise throws.
template <typename TRaise>
std::string ConvertErrorMessage(TRaise raise) {
  try {
    raise();
  } catch (const EQORVEXEngineError&) {
    ADD_FAILURE() << "a conversion error is not an engine error";
  } catch (const EConvertError& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no conversion error";
  return {};
}

TEST(ConvertErrorFmt, RaisesAConversionErrorWithTheFormatApplied) {
  EXPECT_EQ(
      ConvertErrorMessage([] { ConvertErrorFmt("'%s' is not a valid date", {std::string("2024-13-01")}); }),
      "'2024-13-01' is not a valid date");
  EXPECT_EQ(ConvertErrorMessage([] {
              ConvertErrorFmt("Value %d out of range %s", {int64_t{-42}, "0..9"});
            }),
            "Value -42 out of range 0..9");
  EXPECT_EQ(ConvertErrorMessage([] { ConvertErrorFmt("%s and %s", {"a"}); }), "a and ");
  // Doubled percent signs give one, and a letter that is not a known placeholder is left as
  // written.
  EXPECT_EQ(ConvertErrorMessage([] { ConvertErrorFmt("100%% sure, %x stays", {}); }), "100% sure, %x stays");
  EXPECT_EQ(ConvertErrorMessage([] { ConvertErrorFmt("trailing %", {}); }), "trailing %");
  // Arguments are not scanned again, so placeholders inside them survive.
  EXPECT_EQ(ConvertErrorMessage([] { ConvertErrorFmt("%s", {"50% %s"}); }), "50% %s");
}

TEST(ErrorInformation, LockIsReentrantAndLeftWhenTheExceptionUnwinds) {
  {
    kestrova::TErrorInformationLock outer;
    kestrova::TErrorInformationLock inner;
    // The raise happens while this thread already holds the lock twice, so RaiseError must be able
    // to run under its caller's lock without waiting for itself.
    EXPECT_THROW(RaiseError(QORVEX_READERR), EQORVEXEngineError);
    EXPECT_EQ(GetLastErrorNumber(), QORVEX_READERR);
  }
  // Another thread can take the lock afterwards: nothing was left held.
  std::thread other([] { EXPECT_THROW(RaiseError(QORVEX_WRITEERR), EQORVEXEngineError); });
  // A lock still held by this thread would make the join wait for ever instead of failing a check.
  other.join();
  // The record is shared by the process: the error raised on the other thread is seen here.
  EXPECT_EQ(GetLastErrorNumber(), QORVEX_WRITEERR);

  ClearErrorContexts();
  EXPECT_EQ(GetLastErrorNumber(), 0);
  EXPECT_EQ(GetErrorContext(7), "0");
}

// Two threads raise errors with different contexts while a third reads the record. Each read must
// see one whole error: a message or a set of contexts mixed from two raises means the reader ran
// unguarded against a writer.
TEST(ErrorInformation, ReadersNeverSeeHalfOfARaise) {
  const std::string messageA = "Duplicate key found in the index 'IndexA' of the table 'TableA'";
  const std::string messageB = "Duplicate key found in the index 'IndexOfTableB' of the table 'TableB'";
  // The loop below may read before either writer has raised, so the record must already hold one
  // of the two accepted errors.
  RaiseAndCatch(QORVEX_KEYVIOL, {"", "", "", "TableA", "", "IndexA", ""});

  constexpr int Raises = 1500;
  std::atomic<int> writersDone{0};
  auto writer = [&writersDone](std::string table, std::string index, uint16_t code) {
    for (int i = 0; i < Raises; ++i) {
      try {
        RaiseError(code, "", "", "", table, "", index, "");
      } catch (const EQORVEXEngineError&) {
      }
    }
    ++writersDone;
  };
  std::thread a(writer, "TableA", "IndexA", QORVEX_KEYVIOL);
  std::thread b(writer, "TableB", "IndexOfTableB", QORVEX_INVALIDINDEXNAME);

  int reads = 0;
  int torn = 0;
  // Reading goes on until both writers are done, and for at least 100 rounds if they finish early.
  while (writersDone.load() < 2 || reads < 100) {
    // The code is fixed while the names come from the record, so after a raise by the second
    // writer this gives messageB, in the wording of QORVEX_KEYVIOL and not of the code raised.
    const std::string message = GetErrorString(QORVEX_KEYVIOL);
    if (message != messageA && message != messageB) ++torn;
    {
      // The three calls below are separate, so without the lock a raise could fall between them
      // and mix the code and names of two errors, though no single read was torn.
      kestrova::TErrorInformationLock lock;
      const uint16_t code = GetLastErrorNumber();
      const std::string table = GetErrorContext(3);
      const std::string index = GetErrorContext(5);
      const bool isA = code == QORVEX_KEYVIOL && table == "TableA" && index == "IndexA";
      const bool isB = code == QORVEX_INVALIDINDEXNAME && table == "TableB" && index == "IndexOfTableB";
      if (!isA && !isB) ++torn;
    }
    ++reads;
  }
  a.join();
  b.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

}  // namespace
