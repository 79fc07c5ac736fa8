// Where the programs' HTML help pages live and which page a help topic names.
#pragma once

#include <string>

namespace brimla::platform {

// $BRIMLA_HELP_DIR if set; else <program folder>/../share/brimla/help when it
// exists (installed); else the source tree's help folder when it exists (a
// build tree); else empty.
std::string HelpFolder();

// The page file of a topic in HelpFolder(). A topic is "::/page.htm", a bare
// "page.htm" or "file.chm::/page.htm"; the page name matches the file name
// case-insensitively. Program names the subfolder of one program's own pages
// ("recorder"); empty means the pages at the top of the folder. Empty when the
// folder or the page is missing.
std::string HelpTopicPath(const std::string& Topic, const std::string& Program = {});

} // namespace brimla::platform
