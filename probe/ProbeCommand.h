#pragma once
// Subcommand registry of qdek-probe. A command file defines one static
// ProbeRegistration; main() dispatches on the first argument.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace probe {

// Thrown by a command for bad input; main prints the text and exits with 2.
struct UsageError {
  std::string text;
};

struct ProbeCommand {
  std::string name;
  std::string synopsis;  // one line for --help: "yvs FILE"
  std::string summary;   // what it prints
  // args excludes the command name; returns the process exit code.
  std::function<int(const std::vector<std::string>& args, std::ostream& out)> run;
};

std::vector<ProbeCommand>& commands();

struct ProbeRegistration {
  explicit ProbeRegistration(ProbeCommand command);
};

// Small argument helpers shared by the commands.
class Args {
 public:
  explicit Args(const std::vector<std::string>& args);
  // Value of "--name VALUE"; empty optional-like: returns false when absent.
  bool option(const std::string& name, std::string& value);
  bool flag(const std::string& name);
  double number(const std::string& name, double fallback);
  long long integer(const std::string& name, long long fallback);
  // Remaining positional arguments, in order, after options were taken.
  std::vector<std::string> positional() const;
  // Fails with UsageError when an option was given that nobody asked for.
  void finish() const;

 private:
  std::vector<std::string> args_;
  std::vector<bool> used_;
};

// "a,b,c" as its non-empty names.
std::vector<std::string> splitNames(const std::string& text);
// True when `names` is empty (no choice made) or holds `name`.
bool wanted(const std::vector<std::string>& names, const std::string& name);
// Throws UsageError "cannot open PATH: WHY" (no such file, not a regular
// file, no permission to read it) unless the path is a readable regular file.
void requireReadable(const std::string& path);

}  // namespace probe
