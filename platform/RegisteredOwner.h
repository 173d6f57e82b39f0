#pragma once
// The registered organisation and owner of the installation, as the program
// names the files it writes. This system keeps no such record: the owner is
// the running account's full name from the account database (its login name
// when it has none), and there is no organisation.
#include <string>

struct TRegisteredOwner {
  std::string Organization;
  std::string Owner;
};

// Empty fields when the account cannot be looked up.
TRegisteredOwner ReadRegisteredOwner();
// The full name of an account database entry's comment field: the text
// before its first comma, trimmed.
std::string FullNameOfAccountComment(const std::string& comment);
