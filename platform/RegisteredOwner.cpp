/*
 * Looks up the account entry of the effective user and reduces its comment field to a name, or
 * takes the login name.
 */
#include "platform/RegisteredOwner.h"

#include <pwd.h>
#include <unistd.h>

std::string FullNameOfAccountComment(const std::string& comment) {
  std::string name = comment.substr(0, comment.find(','));
  const size_t first = name.find_first_not_of(" \t");
  // A field such as " ,Room 5" has only blanks before its comma and gives an empty name.
  if (first == std::string::npos) return {};
  const size_t last = name.find_last_not_of(" \t");
  return name.substr(first, last - first + 1);
}

TRegisteredOwner ReadRegisteredOwner() {
  TRegisteredOwner result;
  const passwd* pw = getpwuid(geteuid());
  if (!pw) return result;
  result.Owner = FullNameOfAccountComment(pw->pw_gecos ? pw->pw_gecos : "");
  if (result.Owner.empty() && pw->pw_name) result.Owner = pw->pw_name;
  return result;
}
