/*
 * Converts texts between Windows-1250 bytes and Qt strings one character at a time, and loads Qt's
 * own translations. Both ways back to bytes rest on one helper that gives -1 for a character
 * without a byte: one caller gives up there, the other puts a question mark and goes on.
 */
#include "ui/qt/qt_text.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "polish/cp1250.h"

QString QStringFromCp1250(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  // Every Windows-1250 byte stands for one character of the Basic
  // Multilingual Plane.
  for (const char b : bytes)
    text.append(QChar(static_cast<char16_t>(CodePointFromCp1250(static_cast<unsigned char>(b)))));
  return text;
}

namespace {

// A surrogate (a character beyond the Basic Multilingual Plane) has no form.
int ByteOf(QChar c) {
  return c.isSurrogate() ? -1 : Cp1250FromCodePoint(c.unicode());
}

}  // namespace

bool Cp1250FromQString(const QString& text, std::string& bytes) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (const QChar c : text) {
    const int b = ByteOf(c);
    if (b < 0) return false;
    out += static_cast<char>(b);
  }
  bytes = std::move(out);
  return true;
}

std::string Cp1250OrQuestionMarks(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (const QChar c : text) {
    const int b = ByteOf(c);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& locale) {
  auto* translator = new QTranslator(&app);
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Its parent app would otherwise keep the empty translator until it ends.
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}
