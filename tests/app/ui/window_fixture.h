// The fixture of the window tests: the data module in a fresh pool folder with the four tables
// open, and one tournament opened as the main window opens it. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include "app/data/data_module_fixture.h"
#include "app/ui/ui_test_support.h"

namespace kestrova::app_tests {

class TWindowTest : public TDataModuleTest {
 protected:
  void SetUp() override {
    TDataModuleTest::SetUp();
    Start();
    OpenTables();
    TourneyId = AddTourney("Spring Pool");
    Module->AddPseudoPlayers(TourneyId);
    OpenTourney(TourneyId, false);
    // What starting showed (a missing configuration file) is not the window's.
    Prompter.Shown.clear();
  }

  void TearDown() override {
    // Windows hold links to the data module's sources: they go first.
    ProcessEvents();
    TDataModuleTest::TearDown();
  }

  int32_t TourneyId = 0;
};

}  // namespace kestrova::app_tests
