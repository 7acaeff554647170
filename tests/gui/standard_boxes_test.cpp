// The standard boxes of the Qt window, run for real and answered by a
// timer, and Qt's own words in the user's language.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <optional>

#include "support/temp_dir.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/standard_boxes.h"

namespace {

// What the standard dialog showed, and the operator's answer: a file in
// the dialog's directory, or a cancel.
struct DialogSeen {
  QString title;
  QFileDialog::AcceptMode acceptMode;
  QFileDialog::FileMode fileMode;
  bool confirmsOverwrite;
  QString directory;
  QStringList selected;
};

std::optional<DialogSeen> RunAndAnswer(FileDialogKind kind, const QString& startFile,
                                       const std::optional<QString>& answer, std::optional<QString>& result) {
  std::optional<DialogSeen> seen;
  QTimer poll;
  poll.setInterval(10);
  int turns = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      if (++turns > 500) QApplication::closeAllWindows();
      return;
    }
    poll.stop();
    seen = DialogSeen{dialog->windowTitle(), dialog->acceptMode(), dialog->fileMode(),
                      !dialog->testOption(QFileDialog::DontConfirmOverwrite),
                      dialog->directory().absolutePath(), dialog->selectedFiles()};
    if (answer) {
      dialog->selectFile(*answer);
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, checks included
    } else {
      dialog->reject();
    }
  });
  poll.start();
  result = RunStandardFileDialog(nullptr, kind, startFile);
  return seen;
}

}  // namespace

TEST(StandardDialogTest, OpenAndSaveStartFromTheGivenFileAndReturnTheChoice) {
  TempDir dir;
  const QString base = QString::fromStdString(dir.Write("baza.txt", "x\r\n"));
  const QString dirPath = QString::fromStdString(dir.path().string());

  std::optional<QString> result;
  const std::optional<DialogSeen> open = RunAndAnswer(FileDialogKind::Open, base, std::nullopt, result);
  ASSERT_TRUE(open);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(open->title, "Open");  // Qt's own title
  EXPECT_EQ(open->acceptMode, QFileDialog::AcceptOpen);
  EXPECT_EQ(open->directory, dirPath);
  EXPECT_EQ(open->selected, QStringList{base});

  const QString saved = dirPath + "/dane.txt";
  const std::optional<DialogSeen> save = RunAndAnswer(FileDialogKind::Save, saved, saved, result);
  ASSERT_TRUE(save);
  EXPECT_EQ(result, saved);
  EXPECT_EQ(save->title, "Zapisz plik...");
  EXPECT_EQ(save->acceptMode, QFileDialog::AcceptSave);
  EXPECT_EQ(save->fileMode, QFileDialog::AnyFile);
  EXPECT_TRUE(save->confirmsOverwrite);
  EXPECT_EQ(save->selected, QStringList{saved});
}

// Qt's own words (the buttons of a box, the file dialog) follow the user's
// language; ours are Polish already.
TEST(QtTranslationsTest, QtsOwnWordsInTheUsersLanguage) {
  const auto cancelOf = [] {
    QMessageBox box(QMessageBox::Critical, "t", "m", QMessageBox::Ok | QMessageBox::Cancel);
    return box.button(QMessageBox::Cancel)->text();
  };
  const auto fileDialogCancel = [] {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    return buttons ? buttons->button(QDialogButtonBox::Cancel)->text() : QString();
  };
  EXPECT_EQ(cancelOf(), "Cancel");
  QTranslator* polish = InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Polish, QLocale::Poland));
  ASSERT_NE(polish, nullptr) << "Qt's translations are not installed (scripts/setup.sh: qt6-translations-l10n)";
  EXPECT_EQ(cancelOf(), "Anuluj");
  EXPECT_EQ(fileDialogCancel(), "Anuluj");
  QCoreApplication::removeTranslator(polish);
  delete polish;
  EXPECT_EQ(cancelOf(), "Cancel");
  // A language Qt has no words for leaves its own.
  EXPECT_EQ(InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Zulu)), nullptr);
}
