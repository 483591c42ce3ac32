// The application's tests share one application object, made before any test runs, as the program's.
#include <gtest/gtest.h>

#include "app/QtApplication.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  int qtArgc = 1;  // Qt sees no test options
  ferrowyn::TQtApplication application(qtArgc, argv);
  return RUN_ALL_TESTS();
}
