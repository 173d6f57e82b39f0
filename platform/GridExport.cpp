/*
 * Turns a grid of text cells into CSV, an HTML table or an XLSX workbook and hands the finished
 * bytes to WriteWholeFile. Each format is built completely in memory first, so the text builders
 * can be used without touching the disk. The workbook is a set of XML parts packed into an
 * uncompressed ZIP archive made here, with its own checksum and little-endian writers. HTML and
 * workbook text share one escaping routine, while CSV has its own quoting.
 */
#include "platform/GridExport.h"

#include <array>
#include <cstdint>

#include "platform/Files.h"
#include "platform/FixedFormats.h"

std::string CsvField(const std::string& text) {
  // Fields without a comma, quote or line break go out unchanged; otherwise a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the source characters, so the ampersand of an entity just written is never
  // escaped again.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // XML 1.0 cannot carry other control characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        // Bytes from 0x80 up also arrive here, because the test above compares them as unsigned;
        // UTF-8 sequences therefore pass through whole.
        out += c;
        break;
    }
  }
  return out;
}

namespace {

// ---------------------------------------------------------------- a ZIP archive of stored entries

uint32_t Crc32(const std::string& bytes) {
  // Built once, on the first call: entry n is the CRC of the single byte n, worked out bit by bit
  // with the reflected polynomial that ZIP uses.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Starting from all ones makes leading zero bytes count; the final inversion gives 0 for empty
  // data.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Low byte first, as ZIP requires whatever the machine's own byte order: 0x0021 is written as 21
// 00.
void Put16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// Collects entries in two strings that grow in step: body_ holds each local header with its data,
// directory_ the matching central records. Bytes() joins them and adds the end record, so it gives
// a complete archive of whatever has been added so far.
class TStoredZip {
 public:
  void Add(const std::string& name, const std::string& data) {
    const uint32_t crc = Crc32(data);
    // Taken before anything is appended: the central record must point at the first byte of this
    // entry's local header.
    const uint32_t offset = uint32_t(body_.size());
    // Local header: version 2.0, no flags, stored, 1 Jan 1980.
    Put32(body_, 0x04034b50u);
    Put16(body_, 20);
    Put16(body_, 0);
    Put16(body_, 0);
    Put16(body_, 0);
    // The DOS date packs year since 1980, month and day as year * 512 + month * 32 + day, so 0 +
    // 32 + 1 = 0x21.
    Put16(body_, 0x21);
    Put32(body_, crc);
    // Compressed and plain size are the same number, since the data is stored as it is.
    Put32(body_, uint32_t(data.size()));
    Put32(body_, uint32_t(data.size()));
    Put16(body_, uint16_t(name.size()));
    Put16(body_, 0);
    body_ += name;
    body_ += data;
    // The central record repeats the checksum, sizes and name length of the local header; readers
    // compare the two, so change them together.
    Put32(directory_, 0x02014b50u);
    Put16(directory_, 20);
    Put16(directory_, 20);
    Put16(directory_, 0);
    Put16(directory_, 0);
    Put16(directory_, 0);
    Put16(directory_, 0x21);
    Put32(directory_, crc);
    Put32(directory_, uint32_t(data.size()));
    Put32(directory_, uint32_t(data.size()));
    Put16(directory_, uint16_t(name.size()));
    Put16(directory_, 0);
    Put16(directory_, 0);
    Put16(directory_, 0);
    Put16(directory_, 0);
    Put32(directory_, 0);
    Put32(directory_, offset);
    directory_ += name;
    ++entries_;
  }
  std::string Bytes() const {
    std::string out = body_ + directory_;
    Put32(out, 0x06054b50u);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, entries_);
    Put16(out, entries_);
    Put32(out, uint32_t(directory_.size()));
    // The directory follows the body directly, so the body's length is the directory's offset.
    Put32(out, uint32_t(body_.size()));
    Put16(out, 0);
    return out;
  }

 private:
  std::string body_, directory_;
  uint16_t entries_ = 0;
};

// Zero-based column to sheet letters, a base 26 without a zero digit, hence the n - 1 in each
// step. Column 27 starts with n = 28: 27 % 26 = 1 gives B, then n = 27 / 26 = 1 gives A in front,
// so "AB".
std::string ColumnLetters(size_t column) {
  std::string letters;
  for (size_t n = column + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
  return letters;
}

const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

}  // namespace

std::string GridCsvText(const TGridCells& cells) {
  std::string text;
  for (const auto& row : cells) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text += ',';
      text += CsvField(row[c]);
    }
    // Every row ends with a line break, the last one too; a row without cells becomes a blank
    // line.
    text += "\r\n";
  }
  return text;
}

std::string GridHtmlText(const TGridCells& cells) {
  std::string html =
      "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n</head>\r\n<body>\r\n"
      "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n";
  for (size_t r = 0; r < cells.size(); ++r) {
    html += "<tr>";
    // Row 0 holds the titles and gets header cells.
    const char* tag = r == 0 ? "th" : "td";
    for (const std::string& cell : cells[r]) html += std::string("<") + tag + ">" + XmlEscaped(cell) + "</" + tag + ">";
    html += "</tr>\r\n";
  }
  html += "</table>\r\n</body>\r\n</html>\r\n";
  return html;
}

std::string GridXlsxBytes(const TGridCells& cells) {
  const std::string mainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string relNs = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string docRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string sheet = std::string(kXmlHead) + "<worksheet xmlns=\"" + mainNs + "\"><sheetData>";
  for (size_t r = 0; r < cells.size(); ++r) {
    const std::string rowNumber = IntToStr(int64_t(r + 1));
    sheet += "<row r=\"" + rowNumber + "\">";
    for (size_t c = 0; c < cells[r].size(); ++c) {
      const std::string& text = cells[r][c];
      // Sheet rows count from 1, so r = 4 and c = 27 give "AB5".
      const std::string ref = ColumnLetters(c) + rowNumber;
      // Receives the parsed value just for the test; the cell's own text is written, which keeps
      // its digits as they were. Titles, empty cells and text that does not parse become inline
      // strings, which need no shared string part in the archive.
      double number = 0;
      // Figures go in as numbers so that the workbook can compute with them.
      if (r > 0 && !text.empty() && TryStrToFloat(text, number))
        sheet.append("<c r=\"").append(ref).append("\"><v>").append(text).append("</v></c>");
      else
        sheet += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + XmlEscaped(text) + "</t></is></c>";
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  TStoredZip zip;
  // The part names declared here are the entry names used below with a leading slash; renaming an
  // entry means changing both.
  zip.Add("[Content_Types].xml",
          std::string(kXmlHead) +
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
              "<Override PartName=\"/xl/workbook.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
              "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
              "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
              "</Types>");
  // A reader starts from this part, which leads it to the workbook.
  zip.Add("_rels/.rels", std::string(kXmlHead) + "<Relationships xmlns=\"" + relNs +
                             "\"><Relationship Id=\"rId1\" Type=\"" + docRel +
                             "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  zip.Add("xl/workbook.xml", std::string(kXmlHead) + "<workbook xmlns=\"" + mainNs + "\" xmlns:r=\"" + docRel +
                                 "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  // The rId1 here resolves the r:id of the sheet in the workbook part, and the target is relative
  // to the xl folder.
  zip.Add("xl/_rels/workbook.xml.rels", std::string(kXmlHead) + "<Relationships xmlns=\"" + relNs +
                                            "\"><Relationship Id=\"rId1\" Type=\"" + docRel +
                                            "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  zip.Add("xl/worksheets/sheet1.xml", sheet);
  return zip.Bytes();
}

bool SaveGridToCSV(const TGridCells& cells, const std::string& fileName) {
  return WriteWholeFile(fileName, GridCsvText(cells));
}

bool SaveGridToHTML(const TGridCells& cells, const std::string& fileName) {
  return WriteWholeFile(fileName, GridHtmlText(cells));
}

// The archive contains zero bytes, so it must travel as a std::string with its length, never as a
// C string.
bool SaveGridToXLSX(const TGridCells& cells, const std::string& fileName) {
  return WriteWholeFile(fileName, GridXlsxBytes(cells));
}
