/*
 * Passes names through unchanged; only the full path is asked of the system.
 */
#include "files/file_names.h"

#include <vector>

#include "platform/windows_api.h"

std::string NativePath(std::string_view path) { return std::string(path); }

std::string TextOfNativePath(std::string_view native) { return std::string(native); }

std::string FindIgnoringCase(const std::string& native) { return native; }

std::string FullPathText(const std::string& native) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    // On success n leaves out the ending NUL; when the buffer is too small, n is the size needed
    // including it, so the next round fits.
    const DWORD n = GetFullPathNameA(native.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return native;
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n);
  }
}
