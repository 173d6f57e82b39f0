// The statistics table's figures from the readers' sums: what each column
// shows for a recording signal and a PIN channel, including the placeholders.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/GridExport.h"
#include "tools/CUnitNXStatistic.h"

namespace {

using Row = std::vector<std::string>;

// The same sums go through both forms of the row, so the two expected rows differ just in the
// deviation's decimals.
TEST(StatisticFigures, ColumnsFromTheSums) {
  // Values 1, 1.25, 1.5 at 0, 100 and 300 ms: sum 3.75, squares 4.8125.
  TStatisticSource s{.Samples = 3,
                     .FirstTime = 1500,
                     .LastTime = 1800,
                     .Lowest = 1,
                     .Highest = 1.5,
                     .Sum = 3.75,
                     .SumOfSquares = 4.8125,
                     .SmallestInterval = 0.1,
                     .LargestInterval = 0.2,
                     .MeanInterval = 0.15};
  // Times come in milliseconds and are shown in seconds, while the intervals are in seconds
  // already. The mean is 3.75 / 3 = 1.25, the root mean square is sqrt(4.8125 / 3) = 1.266557, and
  // the deviation is sqrt(4.8125 / 3 - 1.25 * 1.25) = 0.204124, cut to 0.20 for a recording. The
  // PIN mean interval is 300 ms / (3 - 1) = 0.150.
  EXPECT_EQ(TnxStatistic::FormatRow(s, true), (Row{"3", "1.500", "1.800", "0.300", "1.000000", "1.500000", "1.250000",
                                                   "1.266557", "0.20", "0.100", "0.200", "0.150"}));
  // PIN data: six decimals of deviation, the mean interval from the span.
  EXPECT_EQ(TnxStatistic::FormatRow(s, false), (Row{"3", "1.500", "1.800", "0.300", "1.000000", "1.500000", "1.250000",
                                                    "1.266557", "0.204124", "0.100", "0.200", "0.150"}));
}

// Fields not named in a case keep their defaults, which is why a recording's mean interval reads
// 0.000 where PIN data with the same times reads 0.010 from its span. With non-finite samples the
// values are divided by the finite count, 9 / 3 = 3, but the interval by all samples, 40 ms / (5 -
// 1) = 0.010. Values that are NaN turn into N/A, yet root mean square and deviation turn into
// zeros.
TEST(StatisticFigures, PlaceholdersAndRoundingEdges) {
  // The deviation 0.125 has an exact binary form, so it is a true tie: rounding halves to even
  // would give 0.12 and not the 0.13 expected for a recording. In the negative case the radicands
  // are -1 / 2 and -1 / 2 - 9.
  struct Case {
    const char* what;
    TStatisticSource s;
    bool recording;
    Row expected;
  } cases[] = {
      {"no samples", {}, true, Row{"0", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A", "N/A"}},
      {"one sample",
       {.Samples = 1, .FirstTime = 20, .LastTime = 20, .Lowest = 2, .Highest = 2, .Sum = 2, .SumOfSquares = 4},
       true,
       Row{"1", "0.020", "0.020", "0.000", "2.000000", "2.000000", "2.000000", "2.000000", "0.00", "N/A", "N/A",
           "N/A"}},
      // Deviation 0.125 exactly (values 0 and 0.25): halves go up for a recording.
      {"deviation 0.125, recording",
       {.Samples = 2, .LastTime = 10, .Highest = 0.25, .Sum = 0.25, .SumOfSquares = 0.0625},
       true,
       Row{"2", "0.000", "0.010", "0.010", "0.000000", "0.250000", "0.125000", "0.176777", "0.13", "0.000", "0.000",
           "0.000"}},
      {"deviation 0.125, PIN",
       {.Samples = 2, .LastTime = 10, .Highest = 0.25, .Sum = 0.25, .SumOfSquares = 0.0625},
       false,
       Row{"2", "0.000", "0.010", "0.010", "0.000000", "0.250000", "0.125000", "0.176777", "0.125000", "0.000", "0.000",
           "0.010"}},
      // Sums that disagree (negative radicands) show zeros, not failures.
      {"negative radicand",
       {.Samples = 2, .LastTime = 10, .Lowest = 3, .Highest = 3, .Sum = 6, .SumOfSquares = -1},
       false,
       Row{"2", "0.000", "0.010", "0.010", "3.000000", "3.000000", "3.000000", "0.000000", "0.000000", "0.000", "0.000",
           "0.010"}},
      // Two of five samples were not finite numbers: the value figures are
      // those of the other three, 1, 3 and 5.
      {"values that are not numbers",
       {.Samples = 5, .NonFinite = 2, .LastTime = 40, .Lowest = 1, .Highest = 5, .Sum = 9, .SumOfSquares = 35},
       false,
       Row{"5", "0.000", "0.040", "0.040", "1.000000", "5.000000", "3.000000", "3.415650", "1.632993", "0.000", "0.000",
           "0.010"}},
      {"no value a number",
       {.Samples = 2, .NonFinite = 2, .LastTime = 10, .Lowest = NAN, .Highest = NAN, .Sum = NAN, .SumOfSquares = NAN},
       false,
       Row{"2", "0.000", "0.010", "0.010", "N/A", "N/A", "N/A", "0.000000", "0.000000", "0.000", "0.000", "0.010"}},
      {"figures never gathered",
       {.Samples = 4,
        .LastTime = 30,
        .Lowest = NAN,
        .Highest = NAN,
        .Sum = NAN,
        .SumOfSquares = NAN,
        .SmallestInterval = NAN,
        .LargestInterval = NAN},
       false,
       Row{"4", "0.000", "0.030", "0.030", "N/A", "N/A", "N/A", "0.000000", "0.000000", "N/A", "N/A", "0.010"}},
  };
  // The case's name is printed on failure, since all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(TnxStatistic::FormatRow(c.s, c.recording), c.expected) << c.what;
}

TEST(StatisticFigures, GridTextsQuoteAndEscape) {
  // The first row is the heading, which becomes th cells in HTML; the others become td cells.
  const TGridCells cells = {{"Name", "Units"}, {"a,b", "\"m\""}, {"<x>", "&"}};
  // A comma or a quote puts the cell in quotes, and inner quotes are doubled, so "m" with its
  // quotes becomes """m""". Angle brackets and ampersands stay as they are here and are escaped in
  // the HTML alone.
  EXPECT_EQ(GridCsvText(cells), "Name,Units\r\n\"a,b\",\"\"\"m\"\"\"\r\n<x>,&\r\n");
  const std::string html = GridHtmlText(cells);
  EXPECT_NE(html.find("<th>Name</th><th>Units</th>"), std::string::npos);
  EXPECT_NE(html.find("<td>&lt;x&gt;</td><td>&amp;</td>"), std::string::npos);
}

}  // namespace
