#pragma once
// Path arithmetic on POSIX paths as text, the way page code expects it from
// a "path" module: nothing here touches the file system.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::posix_path {

// Collapses repeated separators, "." and "..", keeps a trailing separator;
// "" becomes ".", ".." above the root of an absolute path is dropped.
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalized; "." when all are empty.
std::string join(const std::vector<std::string>& parts);
// From right to left until a part is absolute, then from `cwd`; the result is
// normalized and has no trailing separator (except the root itself).
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
// Everything before the last part; "." for a bare name, "/" for the root.
std::string dirname(std::string_view path);
// The last part (trailing separators ignored), less `ext` if it ends with it
// and is longer than it.
std::string basename(std::string_view path, std::string_view ext = {});
// The last part's extension with its dot; leading dots do not start one.
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

}  // namespace velmora::posix_path
