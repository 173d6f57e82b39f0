// qdek-probe: the headless test and diagnostics command over the core libraries.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "foundation/CUnitNXUtils.h"
#include "platform/Files.h"
#include "platform/IniFiles.h"
#include "platform/ProgramPlaces.h"
#include "probe/ProbeCommand.h"

namespace probe {

// The list is built on the first call, so a registration that runs before main, from whatever
// source file is initialised first, still finds it ready. Its order is the order in which those
// registrations ran.
std::vector<ProbeCommand>& commands() {
  static std::vector<ProbeCommand> list;
  return list;
}

ProbeRegistration::ProbeRegistration(ProbeCommand command) { commands().push_back(std::move(command)); }

// One mark per argument, all clear at first. option and flag set marks, while positional and
// finish look at what is left, so a command asks for its options before it calls those two.
Args::Args(const std::vector<std::string>& args) : args_(args), used_(args.size(), false) {}

// Takes the first unmarked match and marks both the name and the word behind it, whatever that
// word looks like. With "--from 1 --from 2" one call gives 1 and a second gives 2. When the option
// is absent, value keeps what it held.
bool Args::option(const std::string& name, std::string& value) {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (!used_[i] && args_[i] == name) {
      if (i + 1 >= args_.size()) throw UsageError{name + " needs a value"};
      used_[i] = used_[i + 1] = true;
      value = args_[i + 1];
      return true;
    }
  }
  return false;
}

bool Args::flag(const std::string& name) {
  for (size_t i = 0; i < args_.size(); ++i) {
    if (!used_[i] && args_[i] == name) {
      used_[i] = true;
      return true;
    }
  }
  return false;
}

// from_chars ignores the locale and skips no leading blanks, and the end test demands that the
// whole text was used: "1.5" passes, "1.5s" stops at the s and is refused, as is a value out of
// range for double.
double Args::number(const std::string& name, double fallback) {
  std::string text;
  if (!option(name, text)) return fallback;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) throw UsageError{name + ": not a number: " + text};
  return value;
}

// "12.5" stops at the point and is therefore refused, not cut down to 12.
long long Args::integer(const std::string& name, long long fallback) {
  std::string text;
  if (!option(name, text)) return fallback;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) throw UsageError{name + ": not a whole number: " + text};
  return value;
}

// A word not yet marked counts as positional unless it starts with "--" and goes on, so a lone "-"
// or "--" and a negative number such as "-5" are kept.
std::vector<std::string> Args::positional() const {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args_.size(); ++i)
    if (!used_[i] && !(args_[i].size() > 2 && args_[i].rfind("--", 0) == 0)) rest.push_back(args_[i]);
  return rest;
}

void Args::finish() const {
  for (size_t i = 0; i < args_.size(); ++i)
    if (!used_[i] && args_[i].size() > 2 && args_[i].rfind("--", 0) == 0)
      throw UsageError{"unknown option " + args_[i]};
}

// Empty pieces are dropped: "a,,b," gives a and b. An empty text gives an empty list, which wanted
// takes as no restriction at all.
std::vector<std::string> splitNames(const std::string& text) {
  std::vector<std::string> names;
  std::stringstream in(text);
  for (std::string name; std::getline(in, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

bool wanted(const std::vector<std::string>& names, const std::string& name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

void requireReadable(const std::string& path) {
  const std::string problem = FileReadProblem(path);
  if (problem.empty()) return;
  throw UsageError{"cannot open " + path + ": " + (problem == "File does not exist." ? "no such file" : problem)};
}

}  // namespace probe

namespace {

void printHelp(std::ostream& out) {
  // This is a copy, so sorting it for display leaves the registration order of the real list as it
  // was.
  auto list = probe::commands();
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  out << "usage: qdek-probe COMMAND [ARGS...]\n"
         "Drives the Q-Dek Cal core libraries without a window.\n\ncommands:\n";
  for (const auto& c : list) {
    out << "  " << c.synopsis << "\n";
    if (!c.summary.empty()) out << "      " << c.summary << "\n";
  }
  if (list.empty()) out << "  (none yet)\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    printHelp(std::cerr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printHelp(std::cout);
    return 0;
  }
  // The readers and writers say on this channel why they failed; a command
  // that wants the texts for itself installs its own listener.
  nxUtils.OnError = [](const std::string& text) { std::cerr << "error: " << text << "\n"; };
  // Temporary files go where the program keeps its own: the folder its INI
  // file names, by the program's rules, made only when a file is written there.
  {
    const TProgramPlaces program = ProgramPlacesOf(ProgramPlaces().Program + kProgramPlacesName);
    const TMemIniFile ini(program.IniFile);
    nxUtils.SetTempFolderWhenUsed(ini.ReadString("nxCommonSettings", "TempFolder", ""));
  }
  // Tests of full disks: every write fails after this many bytes.
  if (const char* space = std::getenv("QDEK_PROBE_DISK_SPACE")) SetWriteSpaceLimit(std::atoll(space));
  for (const auto& c : probe::commands()) {
    if (c.name != args[0]) continue;
    try {
      // The command's own return value becomes the exit code. Only a UsageError is caught here and
      // turned into 2 with the synopsis; other exceptions pass through.
      return c.run(std::vector<std::string>(args.begin() + 1, args.end()), std::cout);
    } catch (const probe::UsageError& e) {
      std::cerr << "qdek-probe " << c.name << ": " << e.text << "\nusage: qdek-probe " << c.synopsis << "\n";
      return 2;
    }
  }
  std::cerr << "qdek-probe: unknown command '" << args[0] << "' (see qdek-probe --help)\n";
  return 2;
}
