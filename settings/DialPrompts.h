#pragma once
// The questions around dial-up: whether to dial before the engine connects when the machine has no
// connection, and whether to hang up at close a connection this run dialled.
namespace ferrowyn {

// Set once this run has dialled a connection itself; never cleared.
extern bool DialledHere;

// Asks to dial the configured phone-book entry when dial-up is on and the machine is not connected, and
// dials on Yes. Raises when the test, the entry's parameters or the dial fail, or when no connection
// came up ("Unable to connect to "name".").
void ConfirmDialUp();
// Asks to hang up the connection this run dialled, while it is still up, and hangs up on Yes. Raises
// when the connection test fails.
void ConfirmHangUp();

} // namespace ferrowyn
