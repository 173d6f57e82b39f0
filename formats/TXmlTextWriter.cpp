/*
 * Builds an indented XML text in memory. A start tag stays pending until a child or leaf arrives,
 * so an element that ends without content can be written as a single empty tag.
 */
#include "formats/TXmlTextWriter.h"

#include "platform/GridExport.h"

namespace {
bool Blank(const std::string& text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}
}  // namespace

std::string TXmlTextWriter::Escape(const std::string& text) { return XmlEscaped(text); }

void TXmlTextWriter::Line(size_t depth, const std::string& content) {
  text_.append(depth * 2, ' ');
  text_ += content;
  text_ += "\r\n";
}

void TXmlTextWriter::StartDocument(const std::string& commentText) {
  open_.clear();
  text_ = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n";
  text_ += "<!--" + commentText + "-->\r\n";
}

void TXmlTextWriter::FlushPending() {
  // Goes from the outermost element inwards, so parents precede children; the index is also the
  // indentation depth.
  for (size_t i = 0; i < open_.size(); ++i) {
    if (!open_[i].Written) {
      Line(i, "<" + open_[i].StartTag + ">");
      open_[i].Written = true;
    }
  }
}

void TXmlTextWriter::StartElement(const std::string& name, const std::string& attribute, const std::string& value) {
  FlushPending();
  std::string tag = name;
  if (!attribute.empty()) tag += " " + attribute + "=\"" + Escape(value) + "\"";
  open_.push_back({name, tag, false});
}

void TXmlTextWriter::Leaf(const std::string& name, const std::string& text) {
  FlushPending();
  // Text of nothing but whitespace counts as empty and is not kept.
  if (Blank(text))
    Line(open_.size(), "<" + name + "/>");
  else
    Line(open_.size(), "<" + name + ">" + Escape(text) + "</" + name + ">");
}

void TXmlTextWriter::EndElement(const std::string& name) {
  // Without this test an unknown name would close every open element.
  if (!IsOpen(name)) return;
  while (!open_.empty()) {
    // Inner elements still open are closed on the way to the named one. Popping first makes the
    // remaining size the element's own depth.
    TOpen top = open_.back();
    open_.pop_back();
    if (top.Written)
      Line(open_.size(), "</" + top.Name + ">");
    else
      Line(open_.size(), "<" + top.StartTag + "/>");
    if (top.Name == name) break;
  }
}

void TXmlTextWriter::EndDocument() {
  while (!open_.empty()) EndElement(open_.back().Name);
}

bool TXmlTextWriter::IsOpen(const std::string& name) const {
  for (const TOpen& o : open_)
    if (o.Name == name) return true;
  return false;
}
