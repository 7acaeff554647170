// Windows-1250 texts at the edge of Qt: the program's texts shown as
// Unicode, and what the operator types or chooses turned back into bytes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

QString QStringFromCp1250(std::string_view bytes);

// False, with bytes untouched, when a character has no Windows-1250 form.
bool Cp1250FromQString(const QString& text, std::string& bytes);

// The same, with '?' for a character that has no Windows-1250 form.
std::string Cp1250OrQuestionMarks(const QString& text);
