// The stand-in for the installation's registered organisation and owner.
#include <gtest/gtest.h>

#include <string>

#include "platform/RegisteredOwner.h"

namespace {

// The full name is the first field of an account's comment.
TEST(RegisteredOwner, TheOwnerIsTheAccountsFullName) {
  const struct {
    const char* comment;
    const char* name;
  } cases[] = {{"Jane Doe,Room 4,555-1234,,", "Jane Doe"},
               {"  Jane Doe  ", "Jane Doe"},
               {"root", "root"},
               {",,,", ""},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FullNameOfAccountComment(c.comment), c.name) << c.comment;
  // The running account always gives an owner, and there is no organisation.
  const TRegisteredOwner registered = ReadRegisteredOwner();
  EXPECT_FALSE(registered.Owner.empty());
  EXPECT_TRUE(registered.Organization.empty());
}

}  // namespace
