#pragma once
// Modal message boxes as a service: the window layer installs the real dialog, tests install scripted
// answers. Texts are always shown as plain text (never as markup); a CR or LF is a line break.
#include <cstdint>
#include <functional>
#include <string>

namespace ferrowyn {

// What a box says about itself (icon and title).
enum class TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation };

// Buttons offered, as flags.
using TMsgDlgButtons = uint32_t;
constexpr TMsgDlgButtons mbYes = 1u << 0;
constexpr TMsgDlgButtons mbNo = 1u << 1;
constexpr TMsgDlgButtons mbOK = 1u << 2;
constexpr TMsgDlgButtons mbCancel = 1u << 3;

// The answer: the button pressed (ClosedAnswer when the box is closed or Esc is pressed).
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// The answer of a closed box: No when offered, else Cancel when offered, else OK.
TModalResult ClosedAnswer(TMsgDlgButtons buttons);

using TMessageDialogService = std::function<TModalResult(const std::string& text, TMsgDlgType type,
                                                         TMsgDlgButtons buttons)>;

// Shows Text in a modal box and returns the answer. Without an installed service (no window layer) the
// text goes to standard error and the answer is the one of a closed box, so nothing is ever confirmed
// unseen.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
// Installs the dialog; an empty function goes back to the one without a window layer.
void SetMessageDialogService(TMessageDialogService service);

} // namespace ferrowyn
