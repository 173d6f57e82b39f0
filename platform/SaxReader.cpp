/*
 * Drives an Expat parser over a string or a file and forwards its events to the reader's handlers.
 * Both entry points build a Session on the stack, register its static callbacks, pass its address
 * as user data and push the bytes through Feed. The session holds what lasts for one parse; the
 * position and the last error are stored in the reader and so outlive it.
 */
#include "platform/SaxReader.h"

#include <expat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/Files.h"

namespace {
// Far deeper than any file the program reads; a deeper document is refused
// before its nesting costs the handlers above unbounded work.
constexpr int kMaxDepth = 256;
}  // namespace

// Expat keeps the address of this object, so it must stay in place until the last Feed has
// returned.
struct TSaxReader::Session {
  TSaxReader& owner;
  XML_Parser parser;
  int depth = 0;
  bool tooDeep = false;

  void Track() {
    owner.line_ = int(XML_GetCurrentLineNumber(parser));
    owner.column_ = int(XML_GetCurrentColumnNumber(parser));
  }

  static void Start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* s = static_cast<Session*>(data);
    s->Track();
    // Level 256 is still accepted; the 257th nested start tag stops the parse before its handler
    // is called.
    if (++s->depth > kMaxDepth) {
      s->tooDeep = true;
      XML_StopParser(s->parser, XML_FALSE);
      return;
    }
    if (!s->owner.OnStartElement) return;
    std::vector<TSaxAttribute> list;
    // Expat lists names and values alternately up to a null: two attributes fill entries 0 to 3,
    // and entry 4 ends the loop.
    for (size_t i = 0; attrs && attrs[i]; i += 2) list.push_back({attrs[i], attrs[i + 1]});
    s->owner.OnStartElement(name, list);
  }
  static void End(void* data, const XML_Char* name) {
    auto* s = static_cast<Session*>(data);
    s->Track();
    --s->depth;
    if (s->owner.OnEndElement) s->owner.OnEndElement(name);
  }
  static void Text(void* data, const XML_Char* text, int length) {
    auto* s = static_cast<Session*>(data);
    // Expat may split one run of text over several calls, and the text is not zero-terminated, so
    // the length has to go along.
    if (s->owner.OnCharacters && length > 0) s->owner.OnCharacters(text, size_t(length));
  }
  // A document type with an internal subset could define entities that grow
  // without bound; the files read here never need one.
  static void Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int hasInternalSubset) {
    auto* s = static_cast<Session*>(data);
    if (hasInternalSubset) XML_StopParser(s->parser, XML_FALSE);
  }

  bool Feed(const char* bytes, size_t n, bool last) {
    if (XML_Parse(parser, bytes, int(n), last ? 1 : 0) != XML_STATUS_ERROR) return true;
    TSaxError e;
    const XML_Error code = XML_GetErrorCode(parser);
    // Handlers have no access to the parser, so an abort comes from Start or Doctype; tooDeep
    // tells which of the two.
    e.Message = code != XML_ERROR_ABORTED ? XML_ErrorString(code)
                : tooDeep                 ? "elements are nested deeper than " + std::to_string(kMaxDepth) + " levels"
                                          : "document type definitions are not accepted";
    e.Line = int(XML_GetCurrentLineNumber(parser));
    e.Column = int(XML_GetCurrentColumnNumber(parser));
    // Stored before the handler runs, so LastError() already answers inside OnFatalError.
    owner.lastError_ = e;
    if (owner.OnFatalError) owner.OnFatalError(e);
    return false;
  }
};

namespace {
struct ParserFree {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

bool TSaxReader::ParseText(const std::string& text) {
  lastError_ = {};
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return false;
  Session s{*this, parser.get()};
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, &Session::Start, &Session::End);
  XML_SetCharacterDataHandler(s.parser, &Session::Text);
  XML_SetStartDoctypeDeclHandler(s.parser, &Session::Doctype);
  XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  return s.Feed(text.data(), text.size(), true);
}

bool TSaxReader::ParseFile(const std::string& fileName) {
  lastError_ = {};
  // A FIFO or a device would never end (or never start) to read.
  const std::string problem = FileReadProblem(fileName);
  std::FILE* f = problem.empty() ? std::fopen(fileName.c_str(), "rb") : nullptr;
  if (!f) {
    lastError_ = {"file cannot be opened: " + fileName + (problem.empty() ? "" : " (" + problem + ")"), 0, 0};
    if (OnFatalError) OnFatalError(lastError_);
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return false;
  Session s{*this, parser.get()};
  XML_SetUserData(s.parser, &s);
  XML_SetElementHandler(s.parser, &Session::Start, &Session::End);
  XML_SetCharacterDataHandler(s.parser, &Session::Text);
  XML_SetStartDoctypeDeclHandler(s.parser, &Session::Doctype);
  XML_SetParamEntityParsing(s.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  char buffer[65536];
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    // A file of exactly 65536 bytes needs a second read of 0 bytes, which gives Expat its closing
    // call.
    const bool last = n < sizeof buffer;
    if (!s.Feed(buffer, n, last)) return false;
    // A read error also gives a short count, so ferror separates it from the real end.
    if (last) return !std::ferror(f);
  }
}
