// Opens a page of the programs' help in the desktop's browser, or in a help
// window of the program's own when no browser can be started.
#pragma once

#include <functional>
#include <string>

#include <QUrl>

class QTextBrowser;

namespace brimla::dialogs {

// Opens the page of Topic ("::/welcome.htm", see platform::HelpTopicPath)
// with the help launcher. Does nothing and returns false when the help
// folder or the page is missing. Program: the subfolder of a program's own
// pages (see platform::HelpTopicPath).
bool OpenHelpTopic(const std::string& Topic, const std::string& Program = {});

// Hands a page to the desktop's browser; calls Failed (now or later, on the
// main thread) when none could be started. The default runs xdg-open and
// takes its failure to start, or an exit status other than 0, as failure.
using THelpLauncher = std::function<void(const QUrl& Page, std::function<void()> Failed)>;
// Replaces the launcher (tests); nullptr restores xdg-open.
void SetHelpLauncher(THelpLauncher Launcher);

// Shows Page in the program's own help window (a text browser that follows
// the links between the help pages).
void ShowHelpWindow(const QUrl& Page);
// The help window's browser; nullptr until the window was first shown.
QTextBrowser* HelpWindowBrowser();

} // namespace brimla::dialogs
