// TQORVEXDatabase, a component that names one database of a session and holds its engine
// database open for the session's datasets: a directory of table files, the in-memory database
// "Memory", or a database on a server. Every holder of an engine database counts one use of it.
// User-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/components/qorvextb.h"
#include "platform/data/component.h"

class TDataDirectory;
class TQORVEXDBDataSet;
class TQORVEXSession;

class TQORVEXDatabase : public TComponent {
 public:
  explicit TQORVEXDatabase(TComponent* owner);
  // Closes (a failure is reported) and leaves its session; never throws.
  ~TQORVEXDatabase() override;

  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool value);
  void Open();
  // Closes the datasets first, then lets go of the engine database.
  void Close();
  void CloseDataSets();

  virtual void StartTransaction();
  virtual void Commit(bool flush = true);
  virtual void Rollback();
  bool InTransaction() const;

  void CheckActive() const;
  void CheckInactive() const;
  void CheckDatabaseName() const;
  void CheckSessionName(bool required);
  void ValidateName(const std::string& name);
  // Takes an engine database of the session (counting a use of it); null closes.
  void SetHandle(TDataDirectory* handle);
  TDataDirectory* Handle() const { return FHandle; }
  bool OpenFromExistingDB();

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& Directory() const { return FDirectory; }
  void SetDirectory(const std::string& value);
  const std::string& RemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value) { FHandleShared = value; }
  std::string EngineVersion() const { return QORVEXEngineVersion; }

  TQORVEXSession* Session() const { return FSession; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  int32_t RefCount() const { return FRefCount; }
  void SetRefCount(int32_t value) { FRefCount = value; }
  bool AcquiredHandle() const { return FAcquiredHandle; }
  // Inside Close: the datasets letting go must not close or free the database again.
  bool Closing() const { return FClosing; }

  TQORVEXDBDataSet* DataSets(int index) const { return FDataSets.at(static_cast<std::size_t>(index)); }
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  void AddDataSet(TQORVEXDBDataSet* dataSet);
  void RemoveDataSet(TQORVEXDBDataSet* dataSet);

  // Joins the session directly, without the checks of SetSessionName (an automatic session
  // claims the databases placed beside it).
  void AdoptSession(TQORVEXSession* session);

  TNotifyEvent BeforeConnect;

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TQORVEXSession;

  void EndTransaction(bool commit, bool flush);
  void MoveToSession(TQORVEXSession* session);
  void ReleaseHandle();

  std::vector<TQORVEXDBDataSet*> FDataSets;
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FStreamedConnected = false;
  bool FAcquiredHandle = false;
  bool FHandleShared = false;
  bool FDataSetLeftOpen = false;
  bool FClosing = false;
  int32_t FRefCount = 0;
  TDataDirectory* FHandle = nullptr;
  TQORVEXSession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDirectory;
  std::string FRemoteDatabase;
};
