// SPDX-License-Identifier: Apache-2.0
#include "ui/AboutDialog.h"

#include "app/BundleInfo.h"

#include <QIcon>
#include <QPointer>

namespace printagent {

// Shows one non-modal about panel with the name and version taken from the bundle. The static
// QPointer turns null once the closed panel has been deleted, so the next call builds a new one;
// while a panel is open, the call only raises it and ignores the bundle it was given.
AboutDialog* AboutDialog::open(const BundleInfo& bundle) {
  static QPointer<AboutDialog> dialog;
  if (!dialog) {
    dialog = new AboutDialog(bundle);  // deletes itself on close
    dialog->setAttribute(Qt::WA_DeleteOnClose);
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  return dialog;
}

AboutDialog::AboutDialog(const BundleInfo& bundle, QWidget* parent) : QMessageBox(parent) {
  const QString name =
      QString::fromStdString(bundle.stringForKey("CFBundleName").value_or("Print Agent"));
  const QString version =
      QString::fromStdString(bundle.stringForKey("CFBundleShortVersionString").value_or(""));
  setWindowTitle(tr("About %1").arg(name));
  setIconPixmap(QIcon(":/MenuBarIcon").pixmap(64, 64));
  setTextFormat(Qt::RichText);
  // This text is read as HTML, so the name and version are escaped; an empty version leaves out
  // its whole line.
  setText(QStringLiteral("<h3>%1</h3>").arg(name.toHtmlEscaped()) +
          (version.isEmpty() ? QString() : tr("Version %1").arg(version.toHtmlEscaped())));
  setInformativeText(
      tr("Lets web pages print PDF documents silently on the printers of this computer. Pages "
         "connect to the local print server; choose Settings in the tray menu to set its port "
         "and the printers for each printer type."));
  setStandardButtons(QMessageBox::Ok);
  setModal(false);
}

}  // namespace printagent
