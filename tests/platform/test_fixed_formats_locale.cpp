// Numbers in files and formulas keep "." whatever locale the process runs in:
// a GUI toolkit sets the C locale from the user's environment at start-up.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/FixedFormats.h"

namespace {

// Switches LC_ALL to the first decimal-comma locale the system has.
class CommaLocale {
 public:
  CommaLocale() {
    const char* saved = std::setlocale(LC_ALL, nullptr);
    saved_ = saved ? saved : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
      if (std::setlocale(LC_ALL, name)) {
        active_ = true;
        return;
      }
    }
  }
  ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  bool active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

TEST(FixedFormatsLocale, ReadAndWriteDotDecimalsUnderACommaLocale) {
  CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale installed";
  double v = 0;
  ASSERT_TRUE(TryStrToFloat("0.125", v));
  EXPECT_EQ(v, 0.125);
  EXPECT_FALSE(TryStrToFloat("0,125", v));
  EXPECT_EQ(FloatToStr(1.5), "1.5");
  EXPECT_EQ(FormatFloat("0.000", 2.25), "2.250");
  EXPECT_EQ(FormatFloat("0.00E+00", 12345.0), "1.23E+04");
}

}  // namespace
