#ifndef KEST_PLATFORM_TEXT_FILE_H_
#define KEST_PLATFORM_TEXT_FILE_H_

// Reading a file the way Windows text-mode reading does: every CR LF pair
// (0x0D 0x0A) is delivered as a single LF, a CR not followed by LF stays as it is, and the
// content ends at the first 0x1A byte (nothing after it is delivered). Signatures over files are
// made and checked over exactly this content, so every peer that signs a file must read it the
// same way.

#include <istream>
#include <memory>
#include <string>

namespace Kest::Platform {

// Opens the file at `path` (UTF-16, converted to UTF-8 here) for reading in text mode and returns
// a stream of its translated content, read lazily in pieces; nothing when the path is empty, is
// not valid UTF-16, holds U+0000, names a directory, or the file does not open for reading.
// A read error of the operating system part-way sets the stream's badbit, so a caller that
// checks bad() after reading never mistakes a failed read for the end of the content. Throws
// std::bad_alloc only when memory runs out.
std::unique_ptr<std::istream> OpenTextFile(const std::u16string& path);

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_TEXT_FILE_H_
