// An encoder of ".KVX" exchange files written from the layout the files have, apart from the
// program's own writer, so that tests can compare the program's files with it byte for byte and
// make files with other fields and values for the import to refuse. Test code only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app_tests {

struct TKvxField {
  std::string Name;
  std::string TypeName;  // "Integer" or "String", as the file names types
  int Size = 0;
  int DisplayWidth = 10;
  uint8_t TypeCode = 3;  // in the data-type header: 3 integer, 1 string
};

// A value of one record: an integer, a text or null.
struct TKvxValue {
  bool IsNull = true;
  bool IsText = false;
  int32_t Integer = 0;
  std::string Text;
  static TKvxValue Null() { return {}; }
  static TKvxValue Int(int32_t v) { return {false, false, v, {}}; }
  static TKvxValue Str(std::string v) { return {false, true, 0, std::move(v)}; }
};

class TKvxEncoder {
 public:
  std::vector<uint8_t> Bytes;

  void Encode(const std::vector<TKvxField>& fields, const std::vector<std::vector<TKvxValue>>& records) {
    Bytes = {'T', 'P', 'F', '0', 0x03, 0xFB, 0x00};
    Bytes.push_back(0x01);
    for (const TKvxField& f : fields) {
      Text(f.Name);
      Text(f.TypeName);
      Int(f.Size);
      Text(f.Name);  // display name
      Text("");      // edit mask
      Int(f.DisplayWidth);
      Bytes.push_back(0x08);  // not required
      Bytes.push_back(0x08);  // not read-only
      Text("Data");
      Text("");  // default expression
    }
    Bytes.push_back(0x00);
    Bytes.push_back(0x01);  // no index definitions
    Bytes.push_back(0x00);
    Bytes.push_back(0x01);  // the data-type header
    Int(static_cast<int32_t>(fields.size()));
    for (const TKvxField& f : fields) Int(f.TypeCode);
    Bytes.push_back(0x00);
    Bytes.push_back(0x01);  // the records
    for (const std::vector<TKvxValue>& record : records) {
      Bytes.push_back(0x01);
      Int(0);  // update status
      for (const TKvxValue& v : record) {
        if (v.IsNull) {
          Bytes.push_back(0x09);
          continue;
        }
        Bytes.push_back(0x08);
        if (v.IsText) {
          Text(v.Text);
        } else {
          Int(v.Integer);
        }
      }
      Bytes.push_back(0x00);
    }
    Bytes.push_back(0x00);
  }

 private:
  void Text(const std::string& s) {
    Bytes.push_back(0x06);
    Bytes.push_back(static_cast<uint8_t>(s.size()));
    Bytes.insert(Bytes.end(), s.begin(), s.end());
  }
  void Int(int32_t v) {
    if (v >= -128 && v <= 127) {
      Bytes.push_back(0x02);
      Bytes.push_back(static_cast<uint8_t>(v));
    } else if (v >= -32768 && v <= 32767) {
      Bytes.push_back(0x03);
      Bytes.push_back(static_cast<uint8_t>(v));
      Bytes.push_back(static_cast<uint8_t>(v >> 8));
    } else {
      Bytes.push_back(0x04);
      for (int i = 0; i < 4; ++i) Bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    }
  }
};

// The 67 exchange fields as the program writes them.
inline std::vector<TKvxField> KvxExchangeFields() {
  std::vector<TKvxField> fields{{"Id", "Integer", 0, 10, 3}, {"PlayerName", "String", 30, 30, 1},
                                {"TiePoints", "Integer", 0, 10, 3}, {"r0g1", "Integer", 0, 10, 3}};
  const int games[] = {32, 16, 8, 4, 2, 1};
  for (int round = 1; round <= 6; ++round)
    for (int g = 1; g <= games[round - 1]; ++g)
      fields.push_back({"r" + std::to_string(round) + "g" + std::to_string(g), "Integer", 0, 10, 3});
  return fields;
}

// The one record of an exchange file: Id 1, the name (ASCII), the tie-break and picks by game.
inline std::vector<TKvxValue> KvxRecord(const std::string& name, std::optional<int32_t> tiePoints,
                                        const std::vector<int32_t>& picksByGame) {
  std::vector<TKvxValue> record{TKvxValue::Int(1), TKvxValue::Str(name),
                                tiePoints ? TKvxValue::Int(*tiePoints) : TKvxValue::Null()};
  for (int32_t pick : picksByGame) record.push_back(TKvxValue::Int(pick));
  return record;
}

// A complete bracket in which the lower slot wins every game; with a play-in game (slot 2, 18, 34
// or 50) team 66 wins it and then its first-round game, and wins on wherever the lower feeder wins.
inline std::vector<int32_t> KvxBracket(bool playIn, int32_t playInSlot = 2) {
  std::vector<int32_t> picks(64, 0);
  picks[0] = playIn ? 66 : -1;
  for (int g = 1; g <= 32; ++g) picks[static_cast<size_t>(g)] = 2 * g - 1;
  if (playIn) picks[static_cast<size_t>(playInSlot / 2)] = 66;
  for (int g = 33; g < 64; ++g) picks[static_cast<size_t>(g)] = picks[static_cast<size_t>(2 * (g - 32) - 1)];
  return picks;
}

}  // namespace kestrova::app_tests
