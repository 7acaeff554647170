/*
 * Checks how settings are read: a file's bytes go through TIniFile::FromBytes, and Find is asked
 * for one key of one section. The rules of the syntax stand in a table of IniCase rows, which a
 * single parameterised test runs as separate cases. Further tests cover the encodings, paths that
 * cannot be read as a file, and noise. Names and values are compared as Windows-1250 bytes
 * whatever the file was written in.
 */
#include "runcontrol/inifile.h"

#include "polish/cp1250.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct IniCase {
  // Also the last part of the test's name, so it must be unique in the table and made of letters
  // and digits.
  const char* name;
  std::string file;
  std::string section;
  std::string key;
  // No value means the key was not found; an empty string means it is there with nothing after the
  // '='.
  std::optional<std::string> expected;
};

// GoogleTest finds this by the type of its argument, so it must stay in the namespace of IniCase.
// Failures then show the name of the case and not its raw bytes.
void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }

class IniSyntaxTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniSyntaxTest, Finds) {
  const IniCase& c = GetParam();
  EXPECT_EQ(TIniFile::FromBytes(c.file).Find(c.section, c.key), c.expected);
}

// One byte a letter, with ę as 0xEA. In UTF-8 that byte would need continuation bytes after it,
// and a 'd' follows, so a file holding this key is not valid UTF-8 and is taken as Windows-1250.
const std::string kPolishKey = "Prędkość"_w1250;

// A line is split at its first '=', both sides are trimmed, and then one matching pair of quotes
// is taken off the value. So k="  a=b  " gives a=b with its two blanks on either side, while a
// lone or mixed quote stays. The strings with a NUL are given their length, 16, since they would
// otherwise end at "ab"; the NUL ends the value there, and the line after it is still read.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniSyntaxTest,
    ::testing::Values(
        IniCase{"Plain", "[S]\r\nk=v\r\n", "S", "k", "v"},
        IniCase{"AsciiCaseIgnored", "[sOFTware]\nPLIK_upload=x\n", "Software", "Plik_UPLOAD", "x"},
        IniCase{"PolishKeyAsBytes", "[Hardware]\n" + kPolishKey + "=4800\n", "HARDWARE",
                "PRęDKOść"_w1250, "4800"},
        // Only ASCII letters fold: Ę is not ę.
        IniCase{"PolishCaseNotFolded", "[Hardware]\n" + kPolishKey + "=4800\n", "Hardware",
                "PRĘDKOŚĆ"_w1250, std::nullopt},
        IniCase{"PlainLettersAreAnotherKey", "[Hardware]\n" + kPolishKey + "=4800\n", "Hardware",
                "Predkosc", std::nullopt},
        IniCase{"BlanksTrimmed", "  [ S ]  \n \t k \t=\t v w \t\n", "S", "k", "v w"},
        IniCase{"EmptyValue", "[S]\nk=\n", "S", "k", ""},
        IniCase{"EmptyValueWithBlanks", "[S]\nk =   \n", "S", "k", ""},
        IniCase{"QuotesRemoved", "[S]\nk=\"  a=b  \"\n", "S", "k", "  a=b  "},
        IniCase{"EmptyQuotes", "[S]\nk=\"\"\n", "S", "k", ""},
        IniCase{"SingleQuotesRemoved", "[S]\nk=' a=b '\n", "S", "k", " a=b "},
        IniCase{"EmptySingleQuotes", "[S]\nk=''\n", "S", "k", ""},
        IniCase{"MixedQuotesKept", "[S]\nk='a\"\n", "S", "k", "'a\""},
        IniCase{"LoneSingleQuoteKept", "[S]\nk='\n", "S", "k", "'"},
        IniCase{"LoneQuoteKept", "[S]\nk=\"\n", "S", "k", "\""},
        IniCase{"UnmatchedQuoteKept", "[S]\nk=\"abc\n", "S", "k", "\"abc"},
        IniCase{"InnerQuotesKept", "[S]\nk=a\"b\"\n", "S", "k", "a\"b\""},
        IniCase{"ValueKeepsSemicolon", "[S]\nk=a;b\n", "S", "k", "a;b"},
        IniCase{"CommentLine", "[S]\n;k=1\n", "S", "k", std::nullopt},
        IniCase{"IndentedComment", "[S]\n   ;k=1\nk=2\n", "S", "k", "2"},
        IniCase{"FirstKeyWins", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        IniCase{"FirstSectionWins", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "1"},
        // As Windows reads the file: only the first section of a name.
        IniCase{"LaterSectionOfSameNameIsNotRead", "[S]\na=1\n[T]\nk=0\n[s]\nk=2\n", "S", "k", std::nullopt},
        IniCase{"KeyOfTheFirstSection", "[S]\nk=1\n[T]\n[S]\nj=2\n", "S", "k", "1"},
        IniCase{"OtherSection", "[T]\nk=1\n", "S", "k", std::nullopt},
        IniCase{"KeyBeforeAnySection", "k=1\n[S]\n", "S", "k", std::nullopt},
        IniCase{"LineWithoutEquals", "[S]\nk\nk2=2\n", "S", "k", std::nullopt},
        IniCase{"LineWithoutEqualsSkipped", "[S]\nk\nk2=2\n", "S", "k2", "2"},
        IniCase{"EmptyKeyIgnored", "[S]\n=1\n", "S", "", std::nullopt},
        IniCase{"SecondEqualsInValue", "[S]\nk=a=b\n", "S", "k", "a=b"},
        IniCase{"HeaderWithoutBracket", "[S\nk=1\n", "S", "k", "1"},
        IniCase{"HeaderWithoutBracketEndsSection", "[S]\n[T\nk=1\n", "S", "k", std::nullopt},
        IniCase{"TextAfterBracketIgnored", "[S] ; c\nk=1\n", "S", "k", "1"},
        IniCase{"CrOnlyLines", "[S]\rk=1\rj=2", "S", "j", "2"},
        IniCase{"LastLineWithoutEnd", "[S]\nk=1", "S", "k", "1"},
        IniCase{"NulEndsLine", std::string("[S]\nk=ab\0cd\nj=2\n", 16), "S", "k", "ab"},
        IniCase{"NulLineDoesNotHideNext", std::string("[S]\nk=ab\0cd\nj=2\n", 16), "S", "j", "2"},
        IniCase{"EmptyFile", "", "S", "k", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniEncoding, Utf8FileIsReadAsWindows1250) {
  const std::string utf8Body = "[Hardware]\nPrędkość=9600\n[Software]\nPrefix=żółw\n";
  const std::string cp1250Body = "[Hardware]\nPrędkość=9600\n[Software]\nPrefix=żółw\n"_w1250;
  // The same settings with a UTF-8 mark, as UTF-8 without one, and as Windows-1250. Without a mark
  // the bytes themselves have to tell the last two apart.
  for (const std::string& file : {"\xEF\xBB\xBF" + utf8Body, utf8Body, cp1250Body}) {
    const TIniFile ini = TIniFile::FromBytes(file);
    EXPECT_EQ(ini.Find("Hardware", "Prędkość"_w1250), "9600");
    EXPECT_EQ(ini.Find("Software", "Prefix"), "żółw"_w1250);
  }
}

TEST(IniEncoding, BomOnAsciiFileAndBadUtf8AfterBom) {
  // The mark must be gone before the first line is parsed; otherwise that line would not begin
  // with '[' and k would belong to no section.
  EXPECT_EQ(TIniFile::FromBytes("\xEF\xBB\xBF[S]\nk=1\n").Find("S", "k"), "1");
  // A BOM says UTF-8 even when a byte is not; that byte cannot be kept.
  EXPECT_EQ(TIniFile::FromBytes("\xEF\xBB\xBF[S]\nk=a\xFF" "b\n").Find("S", "k"), "a?b");
}

TEST(IniFile, MissingFileOrDirectoryHoldsNoKeys) {
  // Construction does not throw for a path that cannot be read; the lookups simply find nothing.
  const TIniFile missing("/nonexistent/vendrix/maltor.ini");
  EXPECT_EQ(missing.Find("Hardware", "Numer_portu"), std::nullopt);
  // This path exists but is no file to read from.
  const TIniFile directory(".");
  EXPECT_EQ(directory.Find("Hardware", "Numer_portu"), std::nullopt);
}

TEST(IniFile, SurvivesGarbage) {
  // Deterministic noise full of the bytes the parser looks at.
  std::string noise;
  // A fixed seed gives the same noise in each run, so a failure can be repeated. The
  // multiplication below wraps around, which is well defined for an unsigned type.
  std::uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    const char special[] = {'[', ']', '=', ';', '"', '\r', '\n', '\0', ' '};
    // About one byte in four is one the parser acts on; the others take any value from the top
    // eight bits.
    noise += (x >> 16) % 4 == 0 ? special[(x >> 8) % 9] : static_cast<char>(x >> 24);
  }
  const std::string longLine(1 << 20, 'x');
  // After the noise come a key and a value of 1048576 letters each, then a header as long with no
  // closing bracket. The line break in front ends whatever line the noise left open.
  const TIniFile ini = TIniFile::FromBytes(noise + "\n" + longLine + "=" + longLine +
                                           "\n[" + longLine + "\n[Z]\nk=1\n");
  // Found only if the parser got through everything before it and still sees the last section.
  EXPECT_EQ(ini.Find("Z", "k"), "1");
  EXPECT_EQ(ini.Find("Z", "x"), std::nullopt);
}

}  // namespace
