#pragma once
// Saves the cells of a grid (row 0 holds the titles) as comma-delimited
// text, an HTML table or an Excel workbook (Office Open XML). Each writer
// writes beside the target and renames when complete; false when the file
// cannot be written, and nothing that looks complete is left then.
#include <string>
#include <vector>

using TGridCells = std::vector<std::vector<std::string>>;

// One comma-delimited field: quoted (with doubled quotes) only when it holds
// a comma, a quote or a line break.
std::string CsvField(const std::string& text);
// Text for HTML or XML content and attribute values: & < > " ' as entities;
// control characters XML 1.0 cannot carry are dropped.
std::string XmlEscaped(const std::string& text);

bool SaveGridToCSV(const TGridCells& cells, const std::string& fileName);
bool SaveGridToHTML(const TGridCells& cells, const std::string& fileName);
bool SaveGridToXLSX(const TGridCells& cells, const std::string& fileName);

// The bytes of the three formats (for the writers above and for tests).
std::string GridCsvText(const TGridCells& cells);
std::string GridHtmlText(const TGridCells& cells);
std::string GridXlsxBytes(const TGridCells& cells);
