/*
 * Implements POSIX path arithmetic on text by slicing string_views, with no file system access.
 * normalize is the core: join and resolve assemble a raw path and pass it through normalize.
 * dirname and basename work on the text after trimming trailing separators, and extname builds on
 * basename.
 */
#include "families/posix_path.h"

namespace velmora::posix_path {
namespace {

// One character is always kept, so "/" and "///" end as "/" while "a//" becomes "a".
std::string_view strip_trailing_separators(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The <= lets the empty part after a final slash be visited and skipped; once start passes the
  // end, the loop stops.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the previous name. Leading ".." parts are kept in relative paths ("../../a")
      // and dropped in absolute ones, so "/.." becomes "/".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  // When nothing is left, "a/.." gives "." and "a/../" gives "./", while an absolute path gives
  // "/".
  if (out.empty()) return absolute ? std::string("/") : std::string(trailing ? "./" : ".");
  if (trailing) out += '/';
  return absolute ? "/" + out : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined.empty() ? "." : normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  bool absolute = false;
  // Parts are read right to left, stopping after the first absolute one: {"/a","/b","c"} gives
  // "/b/c". Empty parts are skipped.
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
    absolute = is_absolute(*it);
  }
  // The cwd is prefixed only when no part was absolute.
  if (!absolute) path = path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
  return std::string(strip_trailing_separators(normalize(path)));
}

std::string dirname(std::string_view path) {
  std::string_view p = strip_trailing_separators(path);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For example, "/a/b/" trims to "/a/b" and gives "/a". For "/a" the slash is at 0, and "/"
  // survives because stripping keeps one character.
  std::string_view dir = strip_trailing_separators(p.substr(0, slash + 1));
  return std::string(dir);
}

std::string basename(std::string_view path, std::string_view ext) {
  std::string_view p = strip_trailing_separators(path);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  std::string_view base = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The base must be longer than ext, so basename("x.js", "x.js") keeps "x.js".
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  std::string base = basename(path);
  auto dot = base.rfind('.');
  // A dot with only dots before it starts no extension: ".bashrc" and ".." give "", while "a.b.c"
  // gives ".c" and "a." gives ".".
  if (dot == std::string::npos || base.find_first_not_of('.') > dot) return "";
  return base.substr(dot);
}

}  // namespace velmora::posix_path
