#pragma once
// The GPS route of recordings as a KML 2.2 document: one coloured track per
// recording tab, start and end markers, and a marker for every logged event
// that carries a position. Texts are XML-escaped UTF-8.
#include <string>
#include <vector>

class TYVDReader;
class TyvdRoot;

// Track colours (RRGGBB as KML writes them after the alpha digits), used in turn.
extern const char* const kmlTrackColours[18];

// The document for the files in order; a null entry keeps its number but
// adds nothing. Built whole in memory.
std::string BuildKmlRoute(const std::vector<TyvdRoot*>& files, const std::string& applicationName,
                          const std::string& fileVersion);

// Opens each listed recording through the reader (a file already open is
// found by name), then writes the document. False, with "File "name" cannot
// be created." on the error channel, when the file cannot be written.
bool WriteKmlRoute(const std::string& fileName, TYVDReader& reader, const std::vector<std::string>& recordings,
                   const std::string& applicationName, const std::string& fileVersion);

// Writes the document of recordings already open.
bool WriteKmlDocument(const std::string& fileName, const std::vector<TyvdRoot*>& files,
                      const std::string& applicationName, const std::string& fileVersion);

// "dd/mm/yy hh:mm", the time left out at midnight exactly.
std::string ShortDateTimeText(double dateTime);
