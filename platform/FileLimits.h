#pragma once
// Limits of file names and the causes of failed writes, beside Files.h.
#include <cstddef>
#include <string>

// The path with its last part at most maxBytes long: a longer name keeps its
// extension and as much of its start as fits (whole UTF-8 characters), then
// "~" and a hash of the whole name, so that two long names stay apart.
// Working copies and caches derive names of their own from a file's name
// (suffixes, temporary names); this keeps them within the file system's limit.
std::string FitFileName(const std::string& path, size_t maxBytes);
// The longest last part of a working copy's or cache's name.
constexpr size_t kWorkingNameBytes = 200;

// Why the last write that failed (on any thread) failed ("no space left on
// the disk", "the disk is read-only", ...); empty when none failed. Writers
// add it to their message with WithWriteFailureCause ("File X cannot be
// written completely." becomes "... completely: no space left on the disk.").
std::string WriteFailureCause();
std::string WithWriteFailureCause(const std::string& text);
void NoteWriteFailure();  // keeps errno as the cause of a failed write
// The same for the last read that failed ("Input/output error"): readers add
// it to their message with WithReadFailureCause.
std::string ReadFailureCause();
std::string WithReadFailureCause(const std::string& text);
// "File named X cannot be read: cause.": a reader's message for a file whose
// read failed before its end.
std::string ReadFailureMessage(const std::string& fileName);
// Why the open or creation that just failed failed, from errno ("Permission
// denied", "its folder does not exist", "the disk is read-only", ...).
std::string OpenFailureCause();
// "text (fileName: cause)": a writer's own message with the file it could
// not create and why; call it right after the failed open.
std::string WithOpenFailure(const std::string& text, const std::string& fileName);
