#pragma once
// Program-wide state of the application object. On Linux there are no tooltips to switch, so the hint
// values are kept for the code that sets and reads them and have no further effect.
#include <string>

namespace ferrowyn {

// State of the one application object.
struct TApplication {
  // Whether hints (tooltips) are shown.
  bool ShowHint = false;
  // The program's hint line (what it is doing now); nothing shows it.
  std::string Hint;
  // Caption of the program's message boxes.
  std::string Title;
};

// The one application object of the program.
TApplication& Application();

} // namespace ferrowyn
