// Small helpers shared by the recorder controller's source files.
#pragma once

#include <string>

namespace brimla::recorder {

// snprintf of one integer.
std::string FormatNumber(const char* Fmt, long long V);
// Whether a file can be made in Folder.
bool FolderWritable(const std::string& Folder);

} // namespace brimla::recorder
