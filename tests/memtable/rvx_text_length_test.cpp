// A string field's in-line slot keeps its text's length in the state byte: texts of every length
// (empty, one byte, full width, too long and cut, with bytes from 0x80 up, with a zero byte
// inside) written in random order through every path that writes a text into a row (appends and
// edits through the fields, the table's direct writes of a text or of a number, nulls, edits
// rolled back) read back as a plain list of the rows says, through a walk that reads the stored
// rows in place and through every other read; an index, a search and a filter see the same
// texts; and so do the copies a stream round trip (with the older versions) and a copy into
// another table make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "memtable/mem_table_rows.h"
#include "memtable/rvx_binary_stream_format.h"
#include "memtable/rvx_common.h"
#include "memtable/rvx_mem_table.h"
#include "memtable/rvxmemtable.h"
#include "platform/data/field.h"
#include "platform/data/text_slot_state.h"
#include "platform/io/memory_stream.h"

namespace {

using memtable_test::AddField;
using memtable_test::AddRow;

// The text fields: a short one, a fixed-length one (trailing blanks trimmed on reading) and one
// wider than a state byte can give the length of.
struct TTextField {
  const char* Name;
  TFieldType Type;
  int Width;
};
constexpr TTextField TextFields[] = {{"S", ftString, 20}, {"F", ftFixedChar, 8}, {"L", ftString, 300}};
constexpr std::size_t TextFieldCount = std::size(TextFields);

// A row of the plain model: its texts as a read must show them (none for null).
using TModelRow = std::array<std::optional<std::string>, TextFieldCount>;
using TModel = std::map<int32_t, TModelRow>;

// What a read shows of a text written into the field: cut to the width and at a zero byte,
// trailing blanks trimmed for a fixed-length field.
std::string Shown(const TTextField& field, const std::string& written) {
  std::string text = written.substr(0, static_cast<std::size_t>(field.Width));
  text = text.substr(0, std::strlen(text.c_str()));
  if (field.Type == ftFixedChar) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  }
  return text;
}

class TextLengthTest : public ::testing::Test {
 protected:
  TextLengthTest() {
    MakeFields(Table);
    Table.SetEnableVersioning(true);
    Table.SetVersioningMode(mtvmAllSinceCheckPoint);
    Table.Open();
    // Kept in order through every write.
    Table.AddIndex("ByS", "S", {});
  }

  static void MakeFields(TrvxMemTable& table) {
    AddField(table, "Id", ftInteger);
    for (const TTextField& field : TextFields) AddField(table, field.Name, field.Type, field.Width);
  }

  // A text for the field: one of the lengths at the edges or any up to past the width, of
  // letters, blanks and bytes from 0x80 up, now and then a zero byte.
  std::string RandomText(const TTextField& field) {
    const int w = field.Width;
    const int lengths[] = {0, 1, w - 1, w, w + 1, w + 7, static_cast<int>(Random() % (w + 4))};
    const int length = lengths[Random() % std::size(lengths)];
    std::string text;
    for (int i = 0; i < length; ++i) {
      const uint32_t kind = Random() % 10;
      if (kind < 5) {
        text.push_back(static_cast<char>('a' + Random() % 26));
      } else if (kind < 6) {
        text.push_back(' ');
      } else if (kind < 9) {
        text.push_back(static_cast<char>(0x80 + Random() % 0x80));
      } else {
        text.push_back(Random() % 8 == 0 ? '\0' : 'z');
      }
    }
    return text;
  }

  // Sets the active row's texts through the fields (some as variants) in the model row too.
  void SetTextsThroughFields(TModelRow& row) {
    for (std::size_t f = 0; f < TextFieldCount; ++f) {
      TField& field = Table.FieldByName(TextFields[f].Name);
      if (Random() % 8 == 0) {
        field.Clear();
        row[f].reset();
        continue;
      }
      const std::string text = RandomText(TextFields[f]);
      if (Random() % 2 == 0) {
        field.SetAsString(text);
      } else {
        field.SetValue(Variant(text));
      }
      row[f] = Shown(TextFields[f], text);
    }
  }

  void AppendThroughFields() {
    const int32_t id = NextId++;
    Table.Append();
    Table.FieldByName("Id").SetAsInteger(id);
    SetTextsThroughFields(Model[id]);
    Table.Post();
  }

  bool GoToRandomRow(int32_t& id) {
    if (Model.empty()) return false;
    auto at = Model.begin();
    std::advance(at, static_cast<long>(Random() % Model.size()));
    id = at->first;
    return Table.Locate("Id", Variant(id), {});
  }

  void EditThroughFields() {
    int32_t id;
    if (!GoToRandomRow(id)) return;
    Table.Edit();
    SetTextsThroughFields(Model[id]);
    Table.Post();
  }

  // An edit posted inside a transaction that is rolled back: the row keeps its texts.
  void EditRolledBack() {
    int32_t id;
    if (!GoToRandomRow(id)) return;
    TModelRow scratch = Model[id];
    Table.StartTransaction();
    Table.Edit();
    SetTextsThroughFields(scratch);
    Table.Post();
    Table.Rollback();
  }

  // A row written by the table's direct writes: texts as texts, or numbers whose text the
  // field keeps.
  void AppendDirect(bool numbers) {
    const int32_t id = NextId++;
    std::vector<std::pair<const char*, Variant>> values{{"Id", Variant(id)}};
    TModelRow& row = Model[id];
    for (std::size_t f = 0; f < TextFieldCount; ++f) {
      std::string text;
      if (numbers) {
        const auto number = static_cast<int32_t>(Random());
        values.emplace_back(TextFields[f].Name, Variant(number));
        text = std::to_string(number);
      } else {
        text = RandomText(TextFields[f]);
        values.emplace_back(TextFields[f].Name, Variant(text));
      }
      row[f] = Shown(TextFields[f], text);
    }
    AddRow(Table, values);
  }

  void RandomWrites(int count) {
    for (int i = 0; i < count; ++i) {
      switch (Random() % 6) {
        case 0:
        case 1:
          AppendThroughFields();
          break;
        case 2:
          EditThroughFields();
          break;
        case 3:
          EditRolledBack();
          break;
        case 4:
          AppendDirect(false);
          break;
        default:
          AppendDirect(Random() % 2 == 0);
          break;
      }
    }
    Table.Resync({});
  }

  uint32_t Random() { return static_cast<uint32_t>(Generator()); }

  std::mt19937 Generator;
  TrvxMemTable Table{nullptr};
  TModel Model;
  int32_t NextId = 1;
};

// Every stored text's state byte gives its length where one byte can, and then the right one.
void ExpectStateBytesGiveTheLengths(TrvxMemTable& table) {
  TrvxCommon& store = table.GetCommon();
  for (PrvxRecord stored : store.Records()) {
    for (PrvxRecord record = stored; record != nullptr; record = record->PrevRecordVersion) {
      for (const TTextField& text : TextFields) {
        const TField& field = table.FieldByName(text.Name);
        const uint8_t* slot = store.GetFieldPointer(record, field);
        ASSERT_NE(slot, nullptr);
        if (slot[0] == 0) continue;
        const std::size_t valueSize =
            static_cast<std::size_t>(TrvxCommon::GetFieldSize(text.Type, text.Width));
        const std::size_t length = ::strnlen(reinterpret_cast<const char*>(slot + 1), valueSize);
        if (length > kestrova::TextSlotMaxLength) continue;
        ASSERT_TRUE(kestrova::TextSlotKnowsLength(slot[0])) << text.Name << " of row " << record->RecordID;
        EXPECT_EQ(kestrova::TextSlotLength(slot[0]), length) << text.Name << " of row " << record->RecordID;
      }
    }
  }
}

TModelRow ShownRow(TrvxMemTable& table, bool asVariant) {
  TModelRow row;
  for (std::size_t f = 0; f < TextFieldCount; ++f) {
    TField& field = table.FieldByName(TextFields[f].Name);
    if (field.IsNull()) continue;
    row[f] = asVariant ? field.Value().AsString() : field.AsString();
  }
  return row;
}

// The rows a walk in the current order shows, by id, read as texts and as variants.
TModel WalkedRows(TrvxMemTable& table, std::vector<int32_t>* order = nullptr) {
  TModel shown;
  for (table.First(); !table.Eof(); table.Next()) {
    const int32_t id = table.FieldByName("Id").AsInteger();
    const TModelRow asText = ShownRow(table, false);
    EXPECT_EQ(ShownRow(table, true), asText) << "row " << id;
    shown[id] = asText;
    if (order != nullptr) order->push_back(id);
  }
  return shown;
}

// The rows shown are the model's, row by row.
void ExpectRows(const TModel& shown, const TModel& model) {
  EXPECT_EQ(shown.size(), model.size());
  for (const auto& [id, row] : model) {
    const auto at = shown.find(id);
    if (at == shown.end()) {
      ADD_FAILURE() << "row " << id << " missing";
      continue;
    }
    for (std::size_t f = 0; f < TextFieldCount; ++f)
      EXPECT_EQ(at->second[f], row[f]) << TextFields[f].Name << " of row " << id;
  }
}

// An index on S orders the rows as the field comparison orders the model's texts (nulls first).
void ExpectIndexOrderFollowsTheModel(TrvxMemTable& table, const TModel& model) {
  if (table.GetIndexByName("ByS") == nullptr) table.AddIndex("ByS", "S", {});
  table.SetIndexName("ByS");
  std::vector<int32_t> order;
  ExpectRows(WalkedRows(table, &order), model);
  const kestrova::TrvxLocale& locale = table.GetCommon().Locale();
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::optional<std::string>& before = model.at(order[i - 1])[0];
    const std::optional<std::string>& after = model.at(order[i])[0];
    if (!after.has_value()) {
      EXPECT_FALSE(before.has_value()) << "a null after a text at " << i;
      continue;
    }
    if (!before.has_value()) continue;
    bool fullCompare = true;
    const auto bytes = [](const std::string& text) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
    };
    EXPECT_LE(kestrova::CompareFieldValues(bytes(*before), bytes(*after), ftString, locale, {}, fullCompare),
              0)
        << "rows " << order[i - 1] << " and " << order[i];
  }
  table.SetIndexName("");
}

// A search and a filter by S find the rows whose model text it is.
void ExpectSearchAndFilterSeeTheModel(TrvxMemTable& table, const TModel& model, std::mt19937& random) {
  std::vector<std::string> texts;
  for (const auto& [id, row] : model) {
    if (row[0].has_value()) texts.push_back(*row[0]);
  }
  if (texts.empty()) return;
  for (int probe = 0; probe < 8; ++probe) {
    const std::string& text = texts[random() % texts.size()];
    std::vector<int32_t> expected;
    for (const auto& [id, row] : model) {
      if (row[0] == text) expected.push_back(id);
    }
    ASSERT_TRUE(table.Locate("S", Variant(text), {}));
    EXPECT_EQ(table.FieldByName("S").AsString(), text);
    table.SetFilter("S = '" + text + "'");
    table.SetFiltered(true);
    std::vector<int32_t> shown;
    for (table.First(); !table.Eof(); table.Next()) shown.push_back(table.FieldByName("Id").AsInteger());
    table.SetFiltered(false);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected) << "filter on '" << text << "'";
  }
}

// The texts of every row's older versions, in row order.
std::vector<std::string> OlderVersions(TrvxMemTable& table) {
  std::vector<std::string> texts;
  for (table.First(); !table.Eof(); table.Next()) {
    for (int32_t version = 1; version < table.GetVersionCount(); ++version) {
      for (const TTextField& text : TextFields) {
        const Variant value = table.GetVersionFieldData(&table.FieldByName(text.Name), version);
        texts.push_back(VarIsNull(value) ? "(null)" : value.AsString());
      }
    }
  }
  return texts;
}

void ExpectTableShowsTheModel(TrvxMemTable& table, const TModel& model, std::mt19937& random) {
  ExpectStateBytesGiveTheLengths(table);
  ExpectRows(WalkedRows(table), model);
  ExpectIndexOrderFollowsTheModel(table, model);
  ExpectSearchAndFilterSeeTheModel(table, model, random);
}

}  // namespace

TEST_F(TextLengthTest, TextsWrittenEveryWayReadBackAsThePlainModelSays) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Generator.seed(seed);
    Table.EmptyTable();
    Model.clear();
    RandomWrites(150);
    ExpectTableShowsTheModel(Table, Model, Generator);
  }
}

TEST_F(TextLengthTest, AStreamRoundTripWithOlderVersionsKeepsTheTexts) {
  Generator.seed(11);
  RandomWrites(150);
  TComponentPtr<TrvxBinaryStreamFormat> format = MakeComponent<TrvxBinaryStreamFormat>();
  format->sfDeltas = {sfSaveDeltas, sfLoadDeltas};
  TMemoryStream stream;
  Table.SaveToStreamViaFormat(stream, format.get());
  TrvxMemTable copy{nullptr};
  MakeFields(copy);
  copy.SetEnableVersioning(true);
  copy.SetVersioningMode(mtvmAllSinceCheckPoint);
  copy.Open();
  stream.SetPosition(0);
  copy.LoadFromStreamViaFormat(stream, format.get());
  ExpectTableShowsTheModel(copy, Model, Generator);
  // The older versions came back too, with the same texts.
  EXPECT_EQ(OlderVersions(copy), OlderVersions(Table));
  EXPECT_FALSE(OlderVersions(Table).empty());
}

TEST_F(TextLengthTest, ACopyIntoAnotherTableKeepsTheTexts) {
  Generator.seed(21);
  RandomWrites(150);
  TrvxMemTable copy{nullptr};
  copy.LoadFromDataSet(&Table, {mtcpoStructure});
  ExpectTableShowsTheModel(copy, Model, Generator);
}
