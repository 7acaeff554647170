// Windows-1250 texts at the edge of Qt: the program's texts shown as
// Unicode, and what the operator types or chooses turned back into bytes;
// and Qt's own texts (dialogs, buttons) in the user's language.
#pragma once

#include <QLocale>
#include <QString>
#include <string>
#include <string_view>

QString QStringFromCp1250(std::string_view bytes);

// False, with bytes untouched, when a character has no Windows-1250 form.
bool Cp1250FromQString(const QString& text, std::string& bytes);

// The same, with '?' for a character that has no Windows-1250 form.
std::string Cp1250OrQuestionMarks(const QString& text);

class QCoreApplication;
class QTranslator;

// Installs Qt's own translations for locale (Debian's qt6-translations-l10n)
// in app, which owns them; nullptr when Qt has none for that language.
QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& locale);
