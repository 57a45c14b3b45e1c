#pragma once
// Opening a path that the scope has admitted, so that what is opened is what
// was admitted. A scope check resolves links and compares the result; opening
// the page's path again by name afterwards would follow whatever link someone
// has swapped in meanwhile. These functions walk the resolved path one
// component at a time from "/" and refuse every symbolic link on the way: a
// link that appears after the check makes the call fail, it never leads
// elsewhere.
//
// `resolved` is in the form resolve_for_scope gives: absolute, without "."
// or "..", with no link in it. An error's message is the system's reason
// (strerror); callers say what they were doing.
#include <sys/types.h>

#include <filesystem>

#include "core/error.h"
#include "core/unique_fd.h"

namespace velmora {

// open(2) flags as usual (O_CLOEXEC and O_NOFOLLOW are always added); with
// O_PATH a link at the end is refused too. `mode` is for O_CREAT.
Result<UniqueFd> open_admitted(const std::filesystem::path& resolved, int flags, mode_t mode = 0644);

// Creates the folder; with `parents`, also the missing folders above it, and
// an existing folder is no error.
Result<void> make_admitted_directory(const std::filesystem::path& resolved, bool parents);

}  // namespace velmora
