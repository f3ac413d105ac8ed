// Shared by the table maintenance and repair tests: a league table with an auto-increment ID, a
// name, points, a team, a memo and a binary BLOB (small blocks, so BLOBs make chains), three
// secondary indexes besides the primary one (and, when asked, a full-text index on the name and
// the memo), filled through record editing with a few records deleted; the table's contents by
// record ID; and the table files' bytes. Test threads only.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db/engine/cursor/cursor_test_support.h"

namespace kestrova::engine_tests {

inline constexpr int32_t LeagueNotes = 5;
inline constexpr int32_t LeaguePhoto = 6;

// One live record as the tests compare it.
struct TLeagueRow {
  std::string Name;
  int32_t Points = 0;
  std::string Team;
  std::string Notes;
  std::string Photo;
  bool operator==(const TLeagueRow&) const = default;
};

using TLeagueContents = std::map<int32_t, TLeagueRow>;

// What one verification or repair found: its result and its log.
struct TRepairRun {
  bool Valid = false;
  std::vector<std::string> Log;
  std::vector<std::string> Steps;

  bool Logged(const std::string& part) const {
    for (const std::string& line : Log) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string Text() const {
    std::string text;
    for (const std::string& line : Log) text += line + "\n";
    return text;
  }
};

class TMaintenanceTest : public TCursorTest {
 protected:
  TRepairRun RepairNamed(const std::string& name, bool verifyOnly, bool force = false, bool fixSignatures = false) {
    TRepairRun run;
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetRepairLogCallback(reinterpret_cast<intptr_t>(&run),
                                [](intptr_t user, TDataCursor*, const std::string& text) {
                                  reinterpret_cast<TRepairRun*>(user)->Log.push_back(text);
                                  return true;
                                });
    cursor.SetRepairProgressCallback(reinterpret_cast<intptr_t>(&run),
                                     [](intptr_t user, TDataCursor*, const std::string& step, uint16_t percent) {
                                       reinterpret_cast<TRepairRun*>(user)->Steps.push_back(step + " " +
                                                                                          std::to_string(percent));
                                       return true;
                                     });
    run.Valid = cursor.RepairTable(verifyOnly, fixSignatures, false, false, force);
    EXPECT_FALSE(cursor.IsOpen);
    EXPECT_FALSE(cursor.OpenForRepair);
    return run;
  }

  // With textIndexed, Name and Notes are text-indexed as well; encrypted under a password when
  // one is given; with overwrite in place of a table of that name.
  void CreateLeague(const std::string& name, TDataDirectory* directory = nullptr, bool textIndexed = false,
                    const std::string& password = {}, bool overwrite = false) {
    TPoolStructure structure = PoolStructure();
    structure.Fields.push_back(Field(5, "Notes", dtBlob, 0, sbMemo));
    structure.Fields.push_back(Field(6, "Photo", dtBlob, 0, sbBinary));
    if (textIndexed) {
      structure.Indexes[TextIndexSlot].KeyFields[0] = 2;
      structure.Indexes[TextIndexSlot].KeyFields[1] = LeagueNotes;
    }
    TDataCursor creator(directory != nullptr ? directory : &Directory);
    creator.SetTableName(name);
    creator.SetExclusive(true);
    creator.CreateTable(0, 0, 1, 0, !password.empty(), password, {}, 64,
                        static_cast<uint16_t>(structure.Fields.size()), structure.Fields.data(),
                        structure.SecondaryCount, structure.Indexes.data(), true, nullptr, {}, {}, overwrite);
  }

  static TLeagueRow LeagueRow(int32_t i) {
    TLeagueRow row;
    row.Name = "Player" + std::to_string(i);
    row.Points = (i * 37) % 11;
    row.Team = "T" + std::to_string(i % 4);
    row.Notes = i % 3 == 0 ? "" : std::string(40 + i * 13, static_cast<char>('a' + i % 26));
    row.Photo = i % 2 == 0 ? std::string(100 + i * 7, static_cast<char>(i)) : "";
    return row;
  }

  static void PutBlobText(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t field, const std::string& text) {
    if (text.empty()) return;
    int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(field, buffer.data(), 1, false, false, size), 0);
    ASSERT_EQ(cursor.PutBlob(field, buffer.data(), 0, text.data(), static_cast<int32_t>(text.size()), false), 0);
  }

  static void AppendLeagueRow(TDataCursor& cursor, const TLeagueRow& row) {
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.InitRecord(buffer.data());
    cursor.PutField(2, buffer.data(), row.Name.c_str(), false, false);
    cursor.PutField(3, buffer.data(), &row.Points, false, false);
    cursor.PutField(4, buffer.data(), row.Team.c_str(), false, false);
    PutBlobText(cursor, buffer, LeagueNotes, row.Notes);
    PutBlobText(cursor, buffer, LeaguePhoto, row.Photo);
    cursor.AppendRecord(buffer.data(), false);
    cursor.FreeAllBlobs();
  }

  // A league of count rows whose IDs in deleted are deleted again.
  void FillLeague(const std::string& name, int32_t count, const std::vector<int32_t>& deleted = {}) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    for (int32_t i = 1; i <= count; ++i) AppendLeagueRow(cursor, LeagueRow(i));
    // Appends without repositioning leave the cursor's range as it was: reopened, it sees them.
    cursor.CloseCursor();
    cursor.OpenCursor();
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    for (int32_t id : deleted) {
      cursor.SetIndexPos(0);
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer.data()) == 0) {
        if (TDataCursor::GetRecordID(buffer.data()) != id) continue;
        cursor.DeleteRecord(buffer.data(), false);
        break;
      }
    }
    cursor.CloseCursor();
  }

  static std::string BlobText(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t field) {
    return StoredBlobText(cursor, buffer, field, "");
  }

  // The live records by ID, read through a cursor in physical order (no index is trusted); a table
  // without the BLOB fields reads them empty.
  TLeagueContents Contents(const std::string& name) {
    TDataCursor cursor(&Directory);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    cursor.SetIndexPos(TDataCursor::PhysicalOrderPosition);
    TLeagueContents contents;
    std::vector<uint8_t> buffer(cursor.RecordBufferSize, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      TLeagueRow row;
      char text[32] = {};
      bool isNull = false;
      cursor.GetField(2, buffer.data(), text, isNull);
      row.Name = text;
      cursor.GetField(3, buffer.data(), &row.Points, isNull);
      std::fill(std::begin(text), std::end(text), '\0');
      cursor.GetField(4, buffer.data(), text, isNull);
      row.Team = text;
      if (cursor.FieldDefinitions.size() >= static_cast<std::size_t>(LeaguePhoto)) {
        row.Notes = BlobText(cursor, buffer, LeagueNotes);
        row.Photo = BlobText(cursor, buffer, LeaguePhoto);
      }
      contents[TDataCursor::GetRecordID(buffer.data())] = row;
    }
    cursor.CloseCursor();
    return contents;
  }

  std::string FileBytes(const std::string& name) const {
    std::ifstream in(Temp.Path() + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void PutFileBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(Temp.Path() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // The three files of a table, missing ones empty.
  std::array<std::string, 3> TableBytes(const std::string& name) const {
    return {FileBytes(name + ".DAT"), FileBytes(name + ".IDX"), FileBytes(name + ".BLB")};
  }
};

}  // namespace kestrova::engine_tests
