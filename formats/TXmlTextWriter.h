#pragma once
// Writes an XML document as indented text: one element per line, two blanks
// per level, CRLF line ends, empty elements as "<NAME/>", texts and attribute
// values escaped. The document is built in memory and saved by the caller.
#include <string>
#include <vector>

class TXmlTextWriter {
 public:
  void StartDocument(const std::string& commentText);
  // Opens an element; its start tag is written once its first child comes
  // (or as an empty-element tag when it has none).
  void StartElement(const std::string& name, const std::string& attribute = {}, const std::string& value = {});
  // A leaf on one line; an empty or blank-only text gives "<NAME/>".
  void Leaf(const std::string& name, const std::string& text);
  // Closes the named element and every element opened after it.
  void EndElement(const std::string& name);
  void EndDocument();
  const std::string& Text() const { return text_; }
  bool IsOpen(const std::string& name) const;

  static std::string Escape(const std::string& text);

 private:
  struct TOpen {
    std::string Name;
    std::string StartTag;
    bool Written = false;
  };
  void FlushPending();
  void Line(size_t depth, const std::string& content);
  std::vector<TOpen> open_;
  std::string text_;
};
