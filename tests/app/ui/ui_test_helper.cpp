// The one application object of the window tests, made before the first test. Unexpected
// exceptions are printed rather than shown in a box, which nobody would close offscreen.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <memory>

#include "app/ui/kestrova_application.h"
#include "platform/data/field.h"
#include "platform/data/field_factory.h"
#include "app/ui/ui_test_support.h"

namespace kestrova::app_tests {

namespace {

class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static because a Qt application refers to argc and argv for as long as it lives, which is
    // longer than this call. The name is a writable array since argv takes char*, not const char*.
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    FApplication = std::make_unique<TKestrovaApplication>(argc, argv);
    // Records a failure in the running test and lets it continue, unless a TExceptionCapture has
    // replaced this handler.
    Application().SetOnException(
        [](TComponent*, const std::exception& error) { ADD_FAILURE() << "unexpected exception: " << error.what(); });
  }
  void TearDown() override { FApplication.reset(); }

 private:
  std::unique_ptr<TKestrovaApplication> FApplication;
};

// Runs during static initialization, before main, which is early enough for GoogleTest to call
// SetUp ahead of the first test. GoogleTest owns the object from then on, so nothing here may
// delete it.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

// A size of 0 leaves the field's size untouched, as the integer fields need.
TField& AddField(TrvxMemTable& table, const std::string& name, TFieldType type, int size = 0) {
  TField* field = CreateFieldOfType(type, table, name);
  if (size != 0) field->SetSize(size);
  field->SetDataSet(&table);
  return *field;
}

}  // namespace

TExceptionCapture::TExceptionCapture() {
  // The handler holds this object's address, so it must be gone before the object is. The
  // destructor puts the previous handler back, which means nested captures have to end in reverse
  // order.
  FPrevious = Application().SetOnException(
      [this](TComponent*, const std::exception& error) { Messages.push_back(error.what()); });
}

TExceptionCapture::~TExceptionCapture() { Application().SetOnException(std::move(FPrevious)); }

// The fields are added before Open, and their order is the one in which Add passes its values.
TPeopleTable::TPeopleTable() : Owner(MakeComponent<TComponent>()) {
  Table = CreateComponent<TrvxMemTable>(*Owner);
  Table->SetName("tblPeople");
  AddField(*Table, "Id", ftInteger);
  AddField(*Table, "Name", ftString, 30);
  AddField(*Table, "Flag", ftString, 1);
  AddField(*Table, "Mode", ftInteger);
  Source = CreateComponent<TDataSource>(*Owner);
  Source->SetDataSet(Table);
  Table->Open();
}

TPeopleTable::~TPeopleTable() = default;

void TPeopleTable::Add(int id, const std::string& name, const std::string& flag, int mode) {
  Table->AppendRecord({Variant(id), Variant(name), Variant(flag), Variant(mode)});
}

void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    // Goes one UTF-16 unit at a time, so a character beyond the 16-bit range arrives as two key
    // events, one for each surrogate.
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, c.toLatin1());
    } else {
      // QTest knows no key for these; the event's text is what an edit inserts.
      QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

void ProcessEvents() {
  // Work queued during one pass gets a chance to run in a later one, and the fixed count keeps a
  // queue that refills itself from holding the test forever.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace kestrova::app_tests
