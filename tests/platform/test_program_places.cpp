#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/ProgramPlaces.h"

using qdektest::TempDir;

namespace {

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// A program beside which nothing says it was installed keeps its files beside
// itself; an installed one (bin/ beside share/QDekCal/) reads its shipped
// files from share/ and writes in the user's folders, the XDG ones first and
// else those below HOME (a relative XDG folder is not one).
TEST(ProgramPlaces, BesideTheProgramOrInTheUsersFolders) {
  struct Case {
    const char* name;
    bool installed;
    std::optional<std::string> dataHome, configHome;
    const char* data;      // below the temp folder, or "" for the program's folder
    const char* settings;  // likewise
  };
  const Case cases[] = {
      {"build folder", false, "xdg/data", "xdg/config", "", "ini/"},
      {"installed, XDG folders", true, "xdg/data", "xdg/config", "xdg/data/QDekCal/", "xdg/config/QDekCal/"},
      {"installed, no XDG folders", true, std::nullopt, std::nullopt, "home/.local/share/QDekCal/",
       "home/.config/QDekCal/"},
      {"installed, relative XDG folders", true, "relative", "relative", "home/.local/share/QDekCal/",
       "home/.config/QDekCal/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = IncludeTrailingPathDelimiter(dir.path().string());
    ASSERT_TRUE(ForceDirectories(root + "prefix/bin"));
    if (c.installed) {
      ASSERT_TRUE(ForceDirectories(root + "prefix/share/QDekCal/Templates"));
    }
    auto absolute = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (!v || *v == "relative") return v;
      return root + *v;
    };
    ScopedEnv home("HOME", root + "home"), data("XDG_DATA_HOME", absolute(c.dataHome)),
        config("XDG_CONFIG_HOME", absolute(c.configHome));

    const std::string program = root + "prefix/bin/";
    const TProgramPlaces p = ProgramPlacesOf(program + "QDekCal");
    EXPECT_EQ(p.Program, program);
    EXPECT_EQ(p.Beside, !c.installed);
    EXPECT_EQ(p.Shipped, c.installed ? root + "prefix/share/QDekCal/" : program);
    EXPECT_EQ(p.Data, *c.data ? root + c.data : program);
    EXPECT_EQ(p.Settings, c.installed ? root + c.settings : program + c.settings);
    EXPECT_EQ(p.IniFile, (c.installed ? p.Settings : program) + "QDekCal.ini");
    EXPECT_FALSE(DirectoryExists(p.Data + "log")) << "nothing is made by looking";
  }
}

// A copy of the program in a folder the user may not write in (a read-only
// medium) reads its shipped files beside itself and writes in the user's
// folders.
TEST(ProgramPlaces, ReadOnlyFolderWritesInTheUsersFolders) {
  if (geteuid() == 0) GTEST_SKIP() << "every folder is writable for root";
  TempDir dir;
  const std::string root = IncludeTrailingPathDelimiter(dir.path().string());
  ASSERT_TRUE(ForceDirectories(root + "medium"));
  ScopedEnv home("HOME", root + "home"), data("XDG_DATA_HOME", std::nullopt), config("XDG_CONFIG_HOME", std::nullopt);
  ASSERT_EQ(chmod((root + "medium").c_str(), 0555), 0);
  const TProgramPlaces p = ProgramPlacesOf(root + "medium/QDekCal");
  chmod((root + "medium").c_str(), 0755);
  EXPECT_FALSE(p.Beside);
  EXPECT_EQ(p.Shipped, root + "medium/");
  EXPECT_EQ(p.Data, root + "home/.local/share/QDekCal/");
  EXPECT_EQ(p.Settings, root + "home/.config/QDekCal/");
}
