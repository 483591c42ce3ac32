// ferrowyn-scramble-password: reads a password from standard input (one line) and prints the text a site
// profile's "Password=" holds for it. Standard input keeps the password out of the process list. A password
// the program would refuse in a profile is refused here, with the program's own rules: status 2 and one line
// on standard error saying why.
#include <iostream>
#include <string>

#include "listing/Scrambler.h"
#include "settings/AppOptions.h"

int main() {
  std::string password;
  if (!std::getline(std::cin, password)) {
    std::cerr << "usage: ferrowyn-scramble-password < file-holding-the-password\n";
    return 2;
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  ferrowyn::LoadStoredPasswordKey();
  const std::string value = ferrowyn::EncodeStoredString(password, ferrowyn::StoredPasswordKey());
  std::string fault = ferrowyn::PasswordCharacterFault(password);
  if (fault.empty()) {
    fault = ferrowyn::StoredPasswordLengthFault(value.size());
    if (!fault.empty()) fault = "scrambled, " + fault;
  }
  if (!fault.empty()) {
    std::cerr << "ferrowyn-scramble-password: the password is refused: " << fault << '\n';
    return 2;
  }
  std::cout << value << '\n';
  return 0;
}
