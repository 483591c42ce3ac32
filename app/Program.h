#pragma once
// The program's start and end, as the Send To entry runs it: argument 1 is a site profile, the others
// are the files to send (see SetCommandLine).
namespace ferrowyn {

class TfrmSentToMain;

// Sets up the program-wide state, shows the splash, makes and shows the main window (whose first show
// loads the files, the settings and the profile, and starts the log-in). Needs the application object.
TfrmSentToMain* StartProgram();
// Releases what StartProgram set up and what is still open once the main window has gone.
void EndProgram();
// The program's exit status, for a script that runs it: 0 when every file given arrived (with none given:
// the log-in completed and nothing failed after it), 1 when a file did not arrive, the log-in failed or
// something after it, or the user cancelled first. (2, a usage error, is main's.)
int ExitStatus();

} // namespace ferrowyn
