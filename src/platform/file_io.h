#ifndef KEST_PLATFORM_FILE_IO_H_
#define KEST_PLATFORM_FILE_IO_H_

// Whole-file reads and atomic replacements by UTF-8 path, shared by the pieces of the platform
// layer that keep small files of their own (registry values, service files and state words).

#include <optional>
#include <string>
#include <string_view>

namespace Kest::Platform {

// The whole content of the regular file at path; nothing when it does not open, is not a regular
// file (a folder or FIFO is never waited on), cannot be read, or memory runs out.
std::optional<std::string> ReadRegularFile(const std::string& path);

// Replaces the file `name` in `folder` by `content` so that a reader sees either the old or the
// new content, never a mix: the content goes to a new temporary file in that folder, is synced,
// and is renamed over the old one; the folder is synced afterwards. False on any failure, and
// the old file is unchanged then (the temporary file is removed). The new file gets `mode`.
bool ReplaceFileAtomically(const std::string& folder, const std::string& name,
                           std::string_view content, unsigned mode = 0600);

// Creates `path` and every missing folder above it, each with mode 0700; true when path is a
// folder afterwards.
bool MakeFolders(const std::string& path);

// Whether path names an existing folder.
bool IsFolder(const std::string& path);

// Whether path itself (not what a symbolic link there points to) is a folder owned by this user
// that nobody else may enter or change (no group or other permission bits).
bool IsPrivateFolder(const std::string& path);

// Creates the folder path (whose parent must exist) with mode 0700 when nothing is there; true
// when path then is a private folder (IsPrivateFolder). In a folder where every user may create
// names, such as /tmp, another user can make the name first, and whatever that user placed in it
// must not be trusted.
bool MakePrivateFolder(const std::string& path);

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_FILE_IO_H_
