// TrvxCustomStreamFormat: the base of the components that save a memory table to a stream and
// load it back. It fixes the order of the steps, the options that choose what is saved and
// loaded, and the preparation and restoration of the table around the operation; a format
// overrides the steps that write and read bytes. Used by the thread that uses its table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/data_set.h"
#include "platform/base/enum_set.h"

class TrvxCustomMemTable;
class TStream;
class TStrings;

enum TrvxStreamFormatDataOption { sfSaveData, sfLoadData };
enum TrvxStreamFormatCalculatedOption { sfSaveCalculated, sfLoadCalculated };
enum TrvxStreamFormatLookupOption { sfSaveLookup, sfLoadLookup };
enum TrvxStreamFormatNonVisibleOption { sfSaveNonVisible, sfLoadNonVisible };
enum TrvxStreamFormatBlobsOption { sfSaveBlobs, sfLoadBlobs };
enum TrvxStreamFormatDefOption { sfSaveDef, sfLoadDef };
enum TrvxStreamFormatIndexDefOption { sfSaveIndexDef, sfLoadIndexDef };
enum TrvxStreamFormatFilteredOption { sfSaveFiltered };
enum TrvxStreamFormatIgnoreRangeOption { sfSaveIgnoreRange };
enum TrvxStreamFormatIgnoreMasterDetailOption { sfSaveIgnoreMasterDetail };
enum TrvxStreamFormatDeltasOption { sfSaveDeltas, sfLoadDeltas };
enum TrvxStreamFormatDontFilterDeltasOption { sfSaveDontFilterDeltas };
enum TrvxStreamFormatAppendOption { sfSaveAppend, sfSaveInsert };
enum TrvxStreamFormatFieldKindOption { sfSaveFieldKind, sfLoadFieldKind };
enum TrvxStreamFormatFromStartOption { sfLoadFromStart };

using TrvxStreamFormatData = kestrova::EnumSet<TrvxStreamFormatDataOption>;
using TrvxStreamFormatCalculated = kestrova::EnumSet<TrvxStreamFormatCalculatedOption>;
using TrvxStreamFormatLookup = kestrova::EnumSet<TrvxStreamFormatLookupOption>;
using TrvxStreamFormatNonVisible = kestrova::EnumSet<TrvxStreamFormatNonVisibleOption>;
using TrvxStreamFormatBlobs = kestrova::EnumSet<TrvxStreamFormatBlobsOption>;
using TrvxStreamFormatDef = kestrova::EnumSet<TrvxStreamFormatDefOption>;
using TrvxStreamFormatIndexDef = kestrova::EnumSet<TrvxStreamFormatIndexDefOption>;
using TrvxStreamFormatFiltered = kestrova::EnumSet<TrvxStreamFormatFilteredOption>;
using TrvxStreamFormatIgnoreRange = kestrova::EnumSet<TrvxStreamFormatIgnoreRangeOption>;
using TrvxStreamFormatIgnoreMasterDetail = kestrova::EnumSet<TrvxStreamFormatIgnoreMasterDetailOption>;
using TrvxStreamFormatDeltas = kestrova::EnumSet<TrvxStreamFormatDeltasOption>;
using TrvxStreamFormatDontFilterDeltas = kestrova::EnumSet<TrvxStreamFormatDontFilterDeltasOption>;
using TrvxStreamFormatAppend = kestrova::EnumSet<TrvxStreamFormatAppendOption>;
using TrvxStreamFormatFieldKind = kestrova::EnumSet<TrvxStreamFormatFieldKindOption>;
using TrvxStreamFormatFromStart = kestrova::EnumSet<TrvxStreamFormatFromStartOption>;

enum TrvxDetermineLoadFieldsSituation { dlfBeforeLoad, dlfAfterLoadDef };

class TrvxCustomStreamFormat : public TComponent {
 public:
  using TrvxStreamFormatEvent = std::function<void(TrvxCustomStreamFormat& format)>;
  using TrvxCompressEvent =
      std::function<void(TrvxCustomMemTable& table, TStream& source, TStream& destination)>;

  // The default options.
  explicit TrvxCustomStreamFormat(TComponent* owner);
  ~TrvxCustomStreamFormat() override;

  // From another stream format: its option sets.
  virtual void Assign(TrvxCustomStreamFormat& source);
  virtual std::string GetVersion() { return "1.00"; }
  std::string Version() { return GetVersion(); }
  void SetVersion(const std::string& /*value*/) {}

  // The steps, in the order a save and a load run them (see the table's persistence).
  virtual void DetermineSaveFields(TrvxCustomMemTable& table);
  virtual void BeforeSave(TrvxCustomMemTable& table);
  virtual void SaveDef(TrvxCustomMemTable& /*table*/) {}
  virtual void SaveData(TrvxCustomMemTable& /*table*/) {}
  virtual void Save(TrvxCustomMemTable& table);
  // Requires: BeforeSave ran. Runs also after Save failed.
  virtual void AfterSave(TrvxCustomMemTable& table);
  virtual void DetermineLoadFieldIDs(TrvxCustomMemTable& table, std::vector<std::string>& list,
                                     TrvxDetermineLoadFieldsSituation situation);
  virtual void DetermineLoadFields(TrvxCustomMemTable& table, TrvxDetermineLoadFieldsSituation situation);
  virtual void DetermineLoadFieldIndex(TrvxCustomMemTable& table, const std::string& id, int32_t count,
                                       int32_t position, int32_t& index,
                                       TrvxDetermineLoadFieldsSituation situation);
  virtual void BeforeLoad(TrvxCustomMemTable& table);
  virtual void LoadDef(TrvxCustomMemTable& /*table*/) {}
  virtual void LoadData(TrvxCustomMemTable& /*table*/) {}
  virtual void Load(TrvxCustomMemTable& table);
  // Runs after every load, also when BeforeLoad failed part-way: it undoes only what was done.
  virtual void AfterLoad(TrvxCustomMemTable& table);

  // For descendants: keeps auto-increment fields from being drawn while rows are loaded.
  void SetIgnoreAutoIncPopulation(TrvxCustomMemTable& table, bool value);

  // The streams of one operation, set and cleared by the table.
  TStream* Stream() const { return FStream; }
  void SetStream(TStream* stream) { FStream = stream; }
  TStream* WorkStream() const { return FWorkStream; }
  void SetWorkStream(TStream* stream);

  const std::vector<int32_t>& SaveFields() const { return FSaveFields; }
  const std::vector<int32_t>& LoadFields() const { return FLoadFields; }

  // Option sets.
  TrvxStreamFormatData sfData{sfSaveData, sfLoadData};
  TrvxStreamFormatCalculated sfCalculated;
  TrvxStreamFormatLookup sfLookup;
  TrvxStreamFormatNonVisible sfNonVisible{sfSaveNonVisible, sfLoadNonVisible};
  TrvxStreamFormatBlobs sfBlobs{sfSaveBlobs, sfLoadBlobs};
  TrvxStreamFormatDef sfDef{sfSaveDef, sfLoadDef};
  TrvxStreamFormatIndexDef sfIndexDef{sfSaveIndexDef, sfLoadIndexDef};
  TrvxStreamFormatFiltered sfFiltered{sfSaveFiltered};
  TrvxStreamFormatIgnoreRange sfIgnoreRange{sfSaveIgnoreRange};
  TrvxStreamFormatIgnoreMasterDetail sfIgnoreMasterDetail{sfSaveIgnoreMasterDetail};
  TrvxStreamFormatDeltas sfDeltas;
  TrvxStreamFormatDontFilterDeltas sfDontFilterDeltas;
  TrvxStreamFormatAppend sfAppend;
  TrvxStreamFormatFieldKind sfFieldKind{sfSaveFieldKind};
  TrvxStreamFormatFromStart sfFromStart{sfLoadFromStart};

  TrvxStreamFormatEvent OnBeforeSave, OnAfterSave, OnBeforeLoad, OnAfterLoad;
  TrvxCompressEvent OnCompress, OnDeCompress;

 protected:
  // Whether a field of this type is a BLOB for sfSaveBlobs and sfLoadBlobs.
  static bool IsBlobType(TFieldType type);

  std::vector<int32_t> FSaveFields;
  std::vector<int32_t> FLoadFields;

 private:
  // What BeforeSave and BeforeLoad changed, so that AfterSave and AfterLoad put back exactly
  // that, also after a failure part-way through.
  struct TSavedTableState {
    bool ControlsDisabled = false;
    bool Locked = false;
    bool Filtered = false;
    bool RangeActive = false;
    bool MasterLinkUsed = false;
    bool SwitchesChanged = false;
    bool Persistent = false;
    bool EnableIndexes = false;
    bool LoadSwitchesChanged = false;
    bool HasBookmark = false;
    TBookmark Bookmark;
  };

  TStream* FStream = nullptr;
  TStream* FWorkStream = nullptr;
  std::unique_ptr<TStream> FOwnWorkStream;
  TSavedTableState FSaved;
};

// The format with its properties published; no behaviour of its own.
class TrvxStreamFormat : public TrvxCustomStreamFormat {
 public:
  using TrvxCustomStreamFormat::TrvxCustomStreamFormat;
};
