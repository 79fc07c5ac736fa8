#include "dialogs/Help.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/HelpFiles.h"

namespace brimla::dialogs {

bool OpenHelpTopic(const std::string& Topic, const std::string& Program) {
  const std::string path = platform::HelpTopicPath(Topic, Program);
  if (path.empty()) {
    return false;
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

} // namespace brimla::dialogs
