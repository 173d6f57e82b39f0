#include "probe/ProbeSources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

namespace probe {

std::vector<SourceKind>& sourceKinds() {
  static std::vector<SourceKind> kinds;
  return kinds;
}

SourceKindRegistration::SourceKindRegistration(SourceKind kind) { sourceKinds().push_back(std::move(kind)); }

namespace {

std::string LowerExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

}  // namespace

std::unique_ptr<ProbeSource> OpenSource(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return nullptr;
  }
  const std::string ext = LowerExtension(path);
  for (const auto& k : sourceKinds())
    if (std::find(k.extensions.begin(), k.extensions.end(), ext) != k.extensions.end()) return k.open(path, error);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  for (const auto& k : sourceKinds())
    if (k.claims && k.claims(head)) return k.open(path, error);
  error = "no reader claims " + path;
  return nullptr;
}

std::string ShortestNumber(double v) {
  if (std::isnan(v)) return {};
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace probe
