/*
 * Keeps the registry of signal source kinds, picks the kind that opens a path, and supplies the
 * default one-signal streaming that a reader gets without overriding anything. Registrations fill
 * the list, and OpenSource walks it in registration order, so the first match wins. The default
 * stream collects a signal through ReadAll and then hands it over as a single block.
 */
#include "probe/ProbeSources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#include "platform/Files.h"

namespace probe {

// A function-local static, because registrations in other files may run before this file's own
// statics are initialised.
std::vector<SourceKind>& sourceKinds() {
  static std::vector<SourceKind> kinds;
  return kinds;
}

namespace {

// A signal read whole into memory, given as one block.
class WholeSignal : public SampleStream {
 public:
  explicit WholeSignal(std::vector<SourceSample> samples) : samples_(std::move(samples)) {}
  void Span(size_t& count, double& first, double& last) override {
    count = samples_.size();
    first = count ? samples_.front().time : 0;
    last = count ? samples_.back().time : 0;
  }
  // The first call gives every sample, the next returns 0 to end the stream. The output vectors
  // are reset on both, so no old block remains in them.
  size_t Next(std::vector<double>& times, std::vector<std::vector<double>>& values) override {
    times.clear();
    values.assign(1, {});
    if (done_) return 0;
    done_ = true;
    for (const SourceSample& s : samples_) {
      times.push_back(s.time);
      values[0].push_back(s.value);
    }
    return times.size();
  }

 private:
  std::vector<SourceSample> samples_;
  bool done_ = false;
};

}  // namespace

// Signals 3 and 5 become {3} and {5}, which matches the default Stream: it refuses a group of any
// other size than one.
std::vector<std::vector<size_t>> ProbeSource::SharedTimes(const std::vector<size_t>& signals) {
  std::vector<std::vector<size_t>> groups;
  for (size_t s : signals) groups.push_back({s});
  return groups;
}

std::unique_ptr<SampleStream> ProbeSource::Stream(const std::vector<size_t>& signals, double from, double to,
                                                  std::string& error) {
  std::vector<SourceSample> samples;
  if (signals.size() != 1 || !ReadAll(signals.front(), from, to, samples, error)) {
    if (error.empty()) error = "no such signal";
    return nullptr;
  }
  return std::make_unique<WholeSignal>(std::move(samples));
}

SourceKindRegistration::SourceKindRegistration(SourceKind kind) { sourceKinds().push_back(std::move(kind)); }

namespace {

std::string LowerExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "/data.v2/trace" has no extension, while
  // "/data.v2/TRACE.YVD" gives ".yvd".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

std::unique_ptr<ProbeSource> OpenSource(const std::string& path, std::string& error) {
  // A FIFO or a device would block the open or never end: only regular
  // files are read, and the message says what the path is instead.
  const std::string problem = FileReadProblem(path);
  if (!problem.empty()) {
    error = "cannot open " + path + ": " + (problem == "File does not exist." ? "no such file" : problem);
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return nullptr;
  }
  const std::string ext = LowerExtension(path);
  // A matching extension is final: if that kind fails to open the file, its error is returned and
  // the content is not tried.
  for (const auto& k : sourceKinds())
    if (std::find(k.extensions.begin(), k.extensions.end(), ext) != k.extensions.end()) return k.open(path, error);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cut to what was read, so that a 100-byte file is judged on 100 bytes and not on zero padding.
  head.resize(static_cast<size_t>(in.gcount()));
  for (const auto& k : sourceKinds())
    if (k.claims && k.claims(head)) return k.open(path, error);
  error = "no reader claims " + path;
  return nullptr;
}

std::string FileDamage(const std::string& kind, const std::string& path, const std::vector<std::string>& damage) {
  std::string text;
  for (const std::string& d : damage) text += (text.empty() ? "" : " ") + d;
  return "the " + kind + " file " + path + " is damaged: " + text;
}

std::string ShortestNumber(double v) {
  if (std::isnan(v)) return {};
  char buf[64];
  // The result needs no error check: the longest shortest-form double, such as
  // -1.7976931348623157e+308, takes 24 characters, well within the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace probe
