// The memory table's saving and loading through stream formats: files, streams, the persistent
// file written at close and read at open, the rows kept for the form, CommaText and AllData.
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "memtable/mem_table_errors.h"
#include "memtable/rvx_custom_mem_table.h"
#include "memtable/rvx_custom_stream_format.h"
#include "platform/io/file_replacement.h"
#include "platform/io/file_stream.h"
#include "platform/io/file_system.h"
#include "platform/io/memory_stream.h"
#include "platform/io/replacing_file_stream.h"
#include "platform/data/variant.h"

namespace {

const char* const MsgNoFormat = "No format specified.";

// The name with its extension (after the last "." of the last path part) replaced; a name
// without one gets the extension appended.
std::string ChangeFileExt(const std::string& name, const std::string& extension) {
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + extension;
  return name.substr(0, dot) + extension;
}

[[noreturn]] void RaiseFileError(const std::string& action, const std::string& name, int error) {
  throw EMemTableError("Cannot " + action + " file \"" + kestrova::FsPathAsText(name) + "\". " +
                       kestrova::FsErrorMessage(error));
}

void DeleteIfExists(const std::string& name) {
  if (!kestrova::FsExists(name)) return;
  const int result = kestrova::FsUnlink(name);
  if (result != 0) RaiseFileError("delete", name, result);
}

// Renames from over to in one step: to names its old file or the new one, never neither.
void ReplaceFile(const std::string& from, const std::string& to) {
  const int result = kestrova::FsReplaceUnlessOpen(from, to);
  if (result != 0) RaiseFileError("rename", from, result);
}

// Renames from to the free name to.
void RenameFile(const std::string& from, const std::string& to) {
  const int result = kestrova::FsRenameUnlessOpen(from, to);
  if (result != 0) RaiseFileError("rename", from, result);
}

// The previous file becomes the backup and the new one takes its name. The older backup steps
// aside meanwhile and goes only once both are in place; a failure moves each file back.
void ReplaceKeepingBackup(const std::string& temporary, const std::string& file, const std::string& backup) {
  std::string olderBackup;
  if (kestrova::FsExists(backup)) {
    const int result = kestrova::MoveFileAside(backup, olderBackup);
    if (result != 0) RaiseFileError("rename", backup, result);
  }
  try {
    RenameFile(file, backup);
    try {
      ReplaceFile(temporary, file);
    } catch (...) {
      kestrova::FsRename(backup, file);
      throw;
    }
  } catch (...) {
    if (!olderBackup.empty()) kestrova::FsRename(olderBackup, backup);
    throw;
  }
  if (!olderBackup.empty()) kestrova::FsUnlink(olderBackup);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Through a format

void TrvxCustomMemTable::InternalSaveToStreamViaFormat(TStream& stream, TrvxCustomStreamFormat* format) {
  if (format == nullptr) throw EMemTableError(MsgNoFormat);
  format->SetStream(&stream);
  format->SetWorkStream(nullptr);
  try {
    format->BeforeSave(*this);
    try {
      format->Save(*this);
    } catch (...) {
      try {
        format->AfterSave(*this);
      } catch (...) {
      }
      throw;
    }
    format->AfterSave(*this);
  } catch (...) {
    format->SetWorkStream(nullptr);
    format->SetStream(nullptr);
    throw;
  }
  format->SetWorkStream(nullptr);
  format->SetStream(nullptr);
}

void TrvxCustomMemTable::InternalLoadFromStreamViaFormat(TStream& stream, TrvxCustomStreamFormat* format) {
  if (format == nullptr) throw EMemTableError(MsgNoFormat);
  format->SetStream(&stream);
  format->SetWorkStream(nullptr);
  std::exception_ptr error;
  try {
    format->BeforeLoad(*this);
    format->Load(*this);
  } catch (...) {
    error = std::current_exception();
  }
  try {
    format->AfterLoad(*this);
  } catch (...) {
    // The load's own failure says more than what followed from it.
    if (!error) error = std::current_exception();
  }
  format->SetWorkStream(nullptr);
  format->SetStream(nullptr);
  if (error) std::rethrow_exception(error);
}

// ---------------------------------------------------------------------------------------------
// Files and streams

void TrvxCustomMemTable::SaveToFileViaFormat(const std::string& fileName, TrvxCustomStreamFormat* format) {
  CheckActive();
  if (format == nullptr) throw EMemTableError(MsgNoFormat);
  // The rows go to a new file beside the old one, which stays whole until they are complete and
  // synced; an append starts from a copy of the old bytes.
  TReplacingFileStream file(fileName, format->sfAppend.Contains(sfSaveAppend));
  if (OnSave) OnSave(*this, mtstFile, &file);
  InternalSaveToStreamViaFormat(file, format);
  file.Commit();
}

void TrvxCustomMemTable::SaveToFile(const std::string& fileName) { SaveToFileViaFormat(fileName, FDefaultFormat); }

void TrvxCustomMemTable::SaveToStreamViaFormat(TStream& stream, TrvxCustomStreamFormat* format) {
  CheckActive();
  if (OnSave) OnSave(*this, mtstStream, &stream);
  InternalSaveToStreamViaFormat(stream, format);
}

void TrvxCustomMemTable::SaveToStream(TStream& stream) { SaveToStreamViaFormat(stream, FDefaultFormat); }

void TrvxCustomMemTable::LoadFromFileViaFormat(const std::string& fileName, TrvxCustomStreamFormat* format) {
  if (format == nullptr) throw EMemTableError(MsgNoFormat);
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  if (OnLoad) OnLoad(*this, mtstFile, &file);
  InternalLoadFromStreamViaFormat(file, format);
}

void TrvxCustomMemTable::LoadFromFile(const std::string& fileName) {
  LoadFromFileViaFormat(fileName, FDefaultFormat);
}

void TrvxCustomMemTable::LoadFromStreamViaFormat(TStream& stream, TrvxCustomStreamFormat* format) {
  if (OnLoad) OnLoad(*this, mtstStream, &stream);
  InternalLoadFromStreamViaFormat(stream, format);
}

void TrvxCustomMemTable::LoadFromStream(TStream& stream) { LoadFromStreamViaFormat(stream, FDefaultFormat); }

// ---------------------------------------------------------------------------------------------
// The persistent file

void TrvxCustomMemTable::SavePersistent() {
  if (!Active() || FPersistentSaved || !FPersistent || FPersistentFile.empty() ||
      FPersistentFormat == nullptr) {
    return;
  }
  // A link is followed: the file it leads to is replaced, with its temporary file and backup
  // beside it, and the link keeps naming it.
  std::string file;
  if (const int result = kestrova::FsResolveLinks(FPersistentFile, file); result != 0) {
    RaiseFileError("create", FPersistentFile, result);
  }
  const std::string temporary = ChangeFileExt(file, ".$$$");
  WriteTemporaryFile(temporary, file);
  // Each step is checked: a rename that fails must not look like a completed save while the
  // rows sit in the temporary file. The persistent file is replaced in one step, never deleted
  // first, so that a failure leaves it as it was.
  const std::string backup = ChangeFileExt(file, FPersistentBackupExt);
  // A backup of the file's own name would be the file itself: it is simply replaced.
  const bool keepBackup = FPersistentBackup && backup != file;
  if (keepBackup && kestrova::FsExists(file)) {
    ReplaceKeepingBackup(temporary, file, backup);
  } else {
    ReplaceFile(temporary, file);
    if (keepBackup) DeleteIfExists(backup);
  }
  FPersistentSaved = true;
}

void TrvxCustomMemTable::WriteTemporaryFile(const std::string& temporary, const std::string& file) {
  // The temporary file is the new copy itself: made anew (readable by its owner only while the
  // file's bytes could be private), complete, given the file's mode and synced before the file is
  // touched. Its failures are the persistent file's, named as the user gave it.
  int fd = -1;
  if (const int result = kestrova::CreateFileAnew(file, temporary, fd); result != 0) {
    RaiseFileError("create", FPersistentFile, result);
  }
  kestrova::FsClose(fd);
  // A copy that fails before it is complete goes: left, it would hold a part of the rows, or all
  // of them with a mode that is not the file's, under a name the next save alone removes.
  try {
    TFileStream stream(temporary, fmOpenReadWrite | fmShareExclusive, FPersistentFile);
    if (OnSave) OnSave(*this, mtstFile, &stream);
    InternalSaveToStreamViaFormat(stream, FPersistentFormat);
    if (const int result = kestrova::GiveAttributesOf(file, stream.Handle()); result != 0) {
      RaiseFileError("write", FPersistentFile, result);
    }
    stream.Sync();
  } catch (...) {
    kestrova::FsUnlink(temporary);
    throw;
  }
}

void TrvxCustomMemTable::LoadPersistent() {
  if (FPersistent && !FPersistentFile.empty() && kestrova::FsExists(FPersistentFile)) {
    FPersistent = false;
    try {
      LoadFromFileViaFormat(FPersistentFile, FPersistentFormat);
      if (Active()) First();
    } catch (...) {
      FPersistent = true;
      FPersistentSaved = false;
      throw;
    }
    FPersistent = true;
  }
  FPersistentSaved = false;
}

bool TrvxCustomMemTable::Exists() const { return kestrova::FsExists(FPersistentFile); }

// ---------------------------------------------------------------------------------------------
// Form data, CommaText and AllData

void TrvxCustomMemTable::ReadData(TStream& stream) {
  FFormDataStream.reset();
  auto data = std::make_unique<TMemoryStream>();
  data->CopyFrom(stream, 0);
  data->SetPosition(0);
  FFormDataStream = std::move(data);
}

void TrvxCustomMemTable::WriteData(TStream& stream) {
  if (Active()) InternalSaveToStreamViaFormat(stream, FFormFormat);
}

std::string TrvxCustomMemTable::CommaText() {
  TMemoryStream stream;
  SaveToStreamViaFormat(stream, FCommaTextFormat);
  const auto* bytes = static_cast<const char*>(stream.Memory());
  return bytes == nullptr ? std::string() : std::string(bytes, static_cast<std::size_t>(stream.Size()));
}

void TrvxCustomMemTable::SetCommaText(const std::string& value) {
  EmptyTable();
  TMemoryStream stream;
  stream.WriteBuffer(value.data(), static_cast<std::int64_t>(value.size()));
  stream.SetPosition(0);
  LoadFromStreamViaFormat(stream, FCommaTextFormat);
}

Variant TrvxCustomMemTable::AllData() {
  if (!Active()) return Variant();
  TMemoryStream stream;
  SaveToStreamViaFormat(stream, FAllDataFormat);
  const auto size = static_cast<int32_t>(stream.Size());
  try {
    Variant result = VarArrayCreate({0, size - 1}, varByte);
    std::span<uint8_t> bytes = VarArrayLock(result);
    if (size > 0) std::memcpy(bytes.data(), stream.Memory(), static_cast<std::size_t>(size));
    return result;
  } catch (const Exception&) {
    return Variant();
  }
}

void TrvxCustomMemTable::SetAllData(const Variant& value) {
  if (!VarIsArray(value)) return;
  TMemoryStream stream;
  const Variant copy = value;
  std::span<const uint8_t> bytes = VarArrayLock(copy);
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  EmptyTable();
  stream.SetPosition(0);
  LoadFromStreamViaFormat(stream, FAllDataFormat);
}
