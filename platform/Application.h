#pragma once
// Program-wide state of the application object. On Linux there are no tooltips to switch, so these
// values are kept for the code that sets and reads them and have no further effect.
namespace ferrowyn {

// State of the one application object.
struct TApplication {
  // Whether hints (tooltips) are shown.
  bool ShowHint = false;
};

// The one application object of the program.
TApplication& Application();

} // namespace ferrowyn
