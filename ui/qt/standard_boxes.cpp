/*
 * Runs the modal boxes in which the operator picks a file, reads an error or answers a question;
 * each call returns once its box is closed. A dismissed file dialog gives nullopt, and a dismissed
 * question counts as "Nie".
 */
#include "ui/qt/standard_boxes.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "ui/qt/qt_text.h"
#include "ui/unit1.h"

std::optional<QString> RunStandardFileDialog(QWidget* parent, FileDialogKind kind, const QString& startFile) {
  const QFileInfo start(startFile);
  QFileDialog dialog(parent);
  // "/data/a.txt" opens the dialog in "/data" with "a.txt" selected below; a relative name is
  // resolved against the working directory.
  dialog.setDirectory(start.absolutePath());
  if (kind == FileDialogKind::Open) {
    // The system's own title.
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setWindowTitle(QStringLiteral("Zapisz plik..."));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);  // asks before overwriting
  }
  dialog.selectFile(start.fileName());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

void ShowStandardErrorBox(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QStringFromCp1250(kApplicationTitle), message);
}

bool AskStandardQuestion(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, QStringFromCp1250(kApplicationTitle), question, QMessageBox::NoButton,
                  parent);
  QPushButton* yes = box.addButton(QStringLiteral("Tak"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("Nie"), QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.exec();
  // With buttons added by hand the result of exec is no usable answer, so the clicked button is
  // compared.
  return box.clickedButton() == yes;
}
