// TQORVEXDBDataSet, a dataset bound to a database and a session by name: it holds its database
// open through database flags for as long as any of its operations needs it. One thread at a
// time, with its session.
#pragma once

#include <cstdint>
#include <string>

#include "db/components/qorvex_data_set.h"

class TDataDirectory;
class TQORVEXDatabase;
class TQORVEXSession;

class TQORVEXDBDataSet : public TQORVEXDataSet {
 public:
  // The flag held while the cursor is open.
  static constexpr int OpenFlag = 0;

  explicit TQORVEXDBDataSet(TComponent* owner);
  ~TQORVEXDBDataSet() override;

  // Closes the dataset (a query also unprepares).
  virtual void Disconnect();
  // Takes or releases one reason to hold the database open; the first opens it, the last lets go.
  virtual void SetDBFlag(int flag, bool value);
  bool DBFlag(int flag) const { return (FDBFlags & (1u << flag)) != 0; }

  TQORVEXDatabase* Database() const { return FDatabase; }
  TQORVEXSession* DBSession();
  TDataDirectory* DBHandle() const;
  const std::string& DatabaseName() const { return FDatabaseName; }
  virtual void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  // Stores the name without the setter's checks (an automatic session claims its datasets).
  void StoreSessionName(const std::string& value) { FSessionName = value; }
  // Forgets the database without releasing it: the database is closing and let go of this
  // dataset already.
  void DetachDatabase() {
    FDatabase = nullptr;
    FDBFlags = 0;
  }
  // A non-zero status raised as the engine's error; True otherwise.
  static bool CheckOpen(uint16_t status);

 protected:
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  TQORVEXDatabase* OpenDatabase();
  void CloseDatabase(TQORVEXDatabase* database);
  void CheckDBSessionName();

 private:
  uint16_t FDBFlags = 0;
  TQORVEXDatabase* FDatabase = nullptr;
  std::string FDatabaseName;
  std::string FSessionName;
};
