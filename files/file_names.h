// File names between the program's text (Windows-1250) and the system.
//
//   NativePath        a path of the program as this system opens it
//   TextOfNativePath  a path the system gave, as the program's text
//   FindIgnoringCase  a path that does not exist as written, found again
//                     ignoring the case of ASCII letters (POSIX)
//   NamedFilePath     the path of a file named by a parameter or a setting
//   FullPathText      the full path of a native path, as the program's text
//   JoinPath          directory + this system's separator + name
//
// On POSIX the system's names are UTF-8 and "/" separates them; each name of
// a path is converted on its own. A name that is UTF-8 holding a character
// with no Windows-1250 form cannot be the program's text: it came from the
// system as it is and goes back to it byte for byte. Windows takes the
// program's text as it is.
#pragma once

#include <string>
#include <string_view>

// On POSIX a "\" is taken as "/" and every name goes to UTF-8 (but the
// names kept as the system gave them).
std::string NativePath(std::string_view path);

// Every name that is UTF-8 whose characters all have a Windows-1250 form is
// converted; any other name is kept byte for byte.
std::string TextOfNativePath(std::string_view native);

// Windows' file names ignore case, and files made there keep whatever case
// they were given. A path that exists as written is returned as it is;
// otherwise each name that does not exist as written is looked for among the
// names of its directory ignoring ASCII case, and the one match is used (none
// or several: the name as written, and the rest of the path as written, so a
// new file gets the name it was given). Windows: the path as it is.
std::string FindIgnoringCase(const std::string& native);

// FindIgnoringCase(NativePath(path)).
std::string NamedFilePath(std::string_view path);

// The path made absolute against the current directory (dot names resolved
// as text), as the program's text: what a status line shows.
std::string FullPathText(const std::string& native);

// The path separator of this system: "\" on Windows, "/" elsewhere.
inline constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// dir + separator + name; the name alone when dir is empty.
std::string JoinPath(std::string_view dir, std::string_view name);
