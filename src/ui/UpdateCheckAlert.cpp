// SPDX-License-Identifier: Apache-2.0
#include "ui/UpdateCheckAlert.h"

#include "app/BundleInfo.h"

#include <QLabel>
#include <QPointer>
#include <QUrl>

namespace printagent {

UpdateCheckAlert* UpdateCheckAlert::open(const UpdateCheckResult& result,
                                         const BundleInfo& bundle) {
  // Turns null by itself when the alert is deleted on close, so a later call never touches a dead
  // window.
  static QPointer<UpdateCheckAlert> alert;
  if (alert) alert->close();
  alert = new UpdateCheckAlert(result, bundle);  // deletes itself on close
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->show();
  alert->raise();
  alert->activateWindow();
  return alert;
}

UpdateCheckAlert::UpdateCheckAlert(const UpdateCheckResult& result, const BundleInfo& bundle,
                                   QWidget* parent)
    : QMessageBox(parent) {
  const QString name =
      QString::fromStdString(bundle.stringForKey("CFBundleName").value_or("Print Agent"));
  // Stays empty when the bundle has no version; the texts below then simply show none.
  const QString version =
      QString::fromStdString(bundle.stringForKey("CFBundleShortVersionString").value_or(""));
  setWindowTitle(tr("Check for updates"));
  setStandardButtons(QMessageBox::Ok);
  setModal(false);
  switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
      setIcon(QMessageBox::Information);
      setText(tr("You're up to date!"));
      setInformativeText(tr("%1 %2 is currently the newest version available.").arg(name, version));
      break;
    case UpdateCheckResult::Kind::updateAvailable: {
      setIcon(QMessageBox::Information);
      setText(tr("A new version of %1 is available!").arg(name));
      // A result without an item becomes an empty one: the version is blank, and the empty address
      // is not a valid URL, so no link is added.
      const AppcastItem update = result.update.value_or(AppcastItem{});
      // Both values go into a single arg() call, so a "%2" inside the feed's version is shown as
      // it is and not filled in.
      QString details = tr("Version %1 is now available (you have %2).")
                            .arg(QString::fromStdString(update.displayVersion).toHtmlEscaped(),
                                 version.toHtmlEscaped());
      // The link comes from the feed: only web addresses become links, and every text is
      // escaped, so the feed cannot put markup into the alert.
      const QUrl url(QString::fromStdString(update.url), QUrl::StrictMode);
      if (url.isValid() && (url.scheme() == "https" || url.scheme() == "http")) {
        const QString link = url.toString(QUrl::FullyEncoded).toHtmlEscaped();
        details += QStringLiteral("<br><a href=\"%1\">%2</a>").arg(link, link);
      }
      setInformativeText(details);
      // QMessageBox makes this label only once an informative text is set, so the lookup has to
      // follow that call. The name is internal to Qt, hence the null check. Rich text is forced
      // because a text without a link holds no tag, and automatic detection could then show the
      // escapes literally.
      if (auto* label = findChild<QLabel*>("qt_msgbox_informativelabel")) {
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
      }
      break;
    }
    case UpdateCheckResult::Kind::failed:
      setIcon(QMessageBox::Warning);
      setText(tr("Update check failed"));
      setInformativeText(
          tr("The update information could not be retrieved. Check your connection and try "
             "again later."));
      break;
  }
}

}  // namespace printagent
