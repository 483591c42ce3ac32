// ferrowyn-sendto PROFILE FILE...: the command line of a file manager's Send To entry.
#include <cstdio>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/QtApplication.h"
#include "app/SentToMain.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: ferrowyn-sendto PROFILE [FILE...]\n", stderr);
    return 2;
  }
  ferrowyn::SetCommandLine(std::vector<std::string>(argv, argv + argc));
  int qtArgc = 1;  // Qt takes no option from the arguments: a file named "-style" is a file
  ferrowyn::TQtApplication application(qtArgc, argv);
  ferrowyn::InstallMessageBoxes();
  // The program ends when the main window has gone, which happens once every wait inside it has unwound.
  QObject::connect(ferrowyn::StartProgram(), &QObject::destroyed, &application, [] { QCoreApplication::quit(); });
  application.exec();
  ferrowyn::EndProgram();
  return ferrowyn::ExitStatus();
}
