#include "polish/polskie.h"

std::string ConvertPolish(std::string text, int fromTable, int toTable) {
  if (fromTable < 1 || fromTable > 7 || toTable < 1 || toTable > 7) return text;
  const PolishCodeRow& from = PolishCodeTable[fromTable - 1];
  const PolishCodeRow& to = PolishCodeTable[toTable - 1];
  unsigned char previous = 0;
  for (char& ch : text) {
    // The input byte decides both the lookup and the next ESC test, so it is
    // taken before ch is overwritten.
    const auto c = static_cast<unsigned char>(ch);
    if (previous != 27) {
      for (int k = 17; k >= 0; --k) {
        if (from[k] == c) {
          ch = static_cast<char>(to[k]);
          break;
        }
      }
    }
    previous = c;
  }
  return text;
}
