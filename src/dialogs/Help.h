// Opens a page of the programs' help in the desktop's browser.
#pragma once

#include <string>

namespace brimla::dialogs {

// Opens the page of Topic ("::/welcome.htm", see platform::HelpTopicPath)
// with QDesktopServices::openUrl. Does nothing and returns false when the help
// folder or the page is missing. Program: the subfolder of a program's own
// pages (see platform::HelpTopicPath).
bool OpenHelpTopic(const std::string& Topic, const std::string& Program = {});

} // namespace brimla::dialogs
