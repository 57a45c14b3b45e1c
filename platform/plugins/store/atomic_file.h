#pragma once
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.h"

namespace velmora {

// Forces what was written through a descriptor to the disk (fsync); tests
// put a recorder in its place to see each flush.
using FlushToDisk = std::function<int(int fd)>;

// Replaces the file's contents so that a crash at any moment leaves either
// the old file or the new one: the text goes to a temporary file beside it,
// is flushed to disk, the temporary file is renamed over the old one, and
// the folder is flushed so the rename lasts too. Missing parent directories
// are created.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view contents,
                                   const FlushToDisk& flush = ::fsync);

// Removes what writes to the file left behind when the process died in the
// middle of one: temporary files beside it named as write_file_atomically
// names them (".<name>.XXXXXX"). Call it only while nothing is writing the
// file. Nothing else in the folder is touched.
void remove_stale_temporaries(const std::filesystem::path& file);

}  // namespace velmora
