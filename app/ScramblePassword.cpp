// ferrowyn-scramble-password: reads a password from standard input (one line) and prints the text a site
// profile's "Password=" holds for it. Standard input keeps the password out of the process list.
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
  std::cout << ferrowyn::EncodeStoredString(password, ferrowyn::StoredPasswordKey()) << '\n';
  return 0;
}
