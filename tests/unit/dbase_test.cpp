/*
 * Drives reading, creation, replacement and appending of tables through the shared DM.DBF, and
 * compares the files on disk with bytes laid out by hand, so that a mistake made alike in reading
 * and writing still shows. A test first names its table with Table(), which the later ReadRecords,
 * WriteRecords and CheckWritable calls then work on. The fixture resets DM and gives each test an
 * empty directory. TXBase objects of their own serve where just the name rule matters.
 */
#include "dbase/xbase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "polish/cp1250.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Replaces what the file held, so loops can reuse one path. Binary mode keeps the bytes as given,
// and the stream closes on return, before the table is opened again.
void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

using Rows = std::vector<std::string>;

// A field descriptor laid out by hand: name NUL-padded to 11 bytes, type,
// 4 bytes of data address, length, decimals, 14 reserved bytes.
std::string Descriptor(const std::string& name, char type, int length, int decimals) {
  std::string d(32, '\0');
  // Puts in as many bytes as it takes out, so the descriptor stays 32 long. A name may have at
  // most 10 characters if a NUL is to end it; from the 12th on it would run into the type byte.
  d.replace(0, name.size(), name);
  d[11] = type;
  d[16] = static_cast<char>(length);
  d[17] = static_cast<char>(decimals);
  return d;
}

// A table written by another program: NAZWA C10, ILOSC N5, DATA D8, OK L1;
// record length 25, header length 32 + 4 * 32 + 1 = 161 (0xA1), three
// records, the second one deleted.
std::string HandMadeTable() {
  // The count of 12 is needed because the literal holds NULs, at which a plain conversion to
  // std::string would stop. The numbers are little-endian: A1 00 is 161, 19 00 is 25. The year
  // counts from 1900: 0x7C is 124, so 2024.
  std::string t("\x03\x7C\x05\x11"   // version, 2024-05-17
                "\x03\x00\x00\x00"   // 3 records
                "\xA1\x00\x19\x00",  // header length 161, record length 25
                12);
  // Fills the fixed part of the header up to 32 bytes, where the descriptors begin.
  t += std::string(20, '\0');
  t += Descriptor("NAZWA", 'C', 10, 0);
  t += Descriptor("ILOSC", 'N', 5, 0);
  t += Descriptor("DATA", 'D', 8, 0);
  t += Descriptor("OK", 'L', 1, 0);
  t += '\x0D';
  // A row is its deletion flag and the fields without separators: 1 + 10 + 5 + 8 + 1 = 25 bytes. A
  // space marks a live row, '*' a deleted one. Text is padded on the right, numbers on the left.
  t += " " + "Jabłko    "_w1250 + "   12" "20240517" "T";
  t += std::string("*") + "Stare     " + "    7" "20230101" "F";
  t += std::string(" ") + "Gruszka   " + "  -3." "        " " ";
  t += '\x1A';
  return t;
}

// DM outlives a single test, so SetUp resets it; otherwise a table name set by one test would
// still be there in the next. The directory carries the test's name, which keeps the tests' files
// apart.
class DbaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDM();
    dir_ = fs::temp_directory_path() /
           ("vendrix_dbase_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that broke off before TearDown may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sets the name and creates no file. The names passed in have their extension already, so
  // nothing is appended and the returned path is the one DM.DBF uses.
  fs::path Table(const std::string& name) {
    const fs::path p = dir_ / name;
    DM.DBF.SetTableName(p.string());
    return p;
  }

  fs::path dir_;
};

}  // namespace

// The order of the steps matters: blanks and control characters go from both ends, the rest is cut
// to 255, an empty name becomes WORK, ".DBF" is added if there is no dot, and the result is cut to
// 255 again. So 253 letters grow to 257 and end in ".D". A dot in a directory name counts as well,
// which leaves "C:\DANE.1\TABELA" without an extension.
TEST(TableNameTest, FollowsTheRule) {
  const std::string x300(300, 'x');
  const std::string x255(255, 'x');
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"", "WORK.DBF"},
      {"   ", "WORK.DBF"},
      {std::string("\t\r\n \0\x1F ", 7), "WORK.DBF"},
      {" \tdane \r\n", "dane.DBF"},
      {"C:\\DANE\\TABELA", "C:\\DANE\\TABELA.DBF"},
      {"C:\\DANE.1\\TABELA", "C:\\DANE.1\\TABELA"},
      {"a.dbf.txt", "a.dbf.txt"},
      {"\xA0nazwa\xA0", "\xA0nazwa\xA0.DBF"},  // a no-break space is not a blank
      {"  " + x300 + "  ", x255},               // cut first; ".DBF" is then cut away
      {x300 + ".DBF", x255},                     // the "." lies past the cut
      {std::string(250, 'x'), std::string(250, 'x') + ".DBF"},
      {std::string(253, 'x'), std::string(253, 'x') + ".D"},
  };
  for (const auto& c : cases) {
    TXBase t;
    t.SetTableName(c.name);
    EXPECT_EQ(t.TableName(), c.expected) << "name: \"" << c.name << "\"";
  }
}

TEST(TableNameTest, IgnoredWhileActive) {
  TXBase t;
  t.SetTableName("A");
  t.Active = true;
  // Dropped without an error; the same call takes effect once Active is false again.
  t.SetTableName("B.DBF");
  EXPECT_EQ(t.TableName(), "A.DBF");
  t.Active = false;
  t.SetTableName("B.DBF");
  EXPECT_EQ(t.TableName(), "B.DBF");
}

// The width of a new field is that of the longest value in its column, counted in Windows-1250
// bytes: "Żółw" takes 4. Values a record lacks are written as blanks.
TEST_F(DbaseTest, CreatesATableOfCharacterFieldsAndReadsItBack) {
  const fs::path p = Table("nowa.dbf");
  const Rows records = {"A1,Żółw,3"_w1250, "B2,,", "C3", ""};
  DM.DBF.WriteRecords(records, ',', 1);

  const std::string bytes = TempDir::Read(p);
  // POLE1 C2, POLE2 C4, POLE3 C1: header 32 + 3 * 32 + 1 = 129, record 1 + 7.
  ASSERT_EQ(bytes.size(), 129u + 4 * 8 + 1);
  EXPECT_EQ(bytes[0], '\x03');
  // The header's date is that of the run, so the month can be checked for its range alone.
  EXPECT_GE(static_cast<unsigned char>(bytes[2]), 1);
  EXPECT_LE(static_cast<unsigned char>(bytes[2]), 12);
  // Four records, header length 0x81 = 129, record length 8.
  EXPECT_EQ(bytes.substr(4, 8), std::string("\x04\0\0\0\x81\0\x08\0", 8));
  EXPECT_EQ(bytes.substr(32, 32), Descriptor("POLE1", 'C', 2, 0));
  EXPECT_EQ(bytes.substr(64, 32), Descriptor("POLE2", 'C', 4, 0));
  EXPECT_EQ(bytes.substr(96, 32), Descriptor("POLE3", 'C', 1, 0));
  EXPECT_EQ(bytes[128], '\x0D');
  EXPECT_EQ(bytes.substr(129, 32), " A1" + "Żółw"_w1250 + "3" + " B2     " + " C3     " + "        ");
  EXPECT_EQ(bytes.back(), '\x1A');

  // Short records come back with the full number of separators; even the empty one is a row.
  EXPECT_EQ(DM.DBF.ReadRecords(','), (Rows{"A1,Żółw,3"_w1250, "B2,,", "C3,,", ",,"}));
}

TEST_F(DbaseTest, CreatedFieldsAreAtLeastOneAndAtMost254Wide) {
  const fs::path p = Table("szer.dbf");
  // With no records to measure there is still one field, one byte wide, and no rows.
  DM.DBF.WriteRecords({}, ',', 1);
  std::string bytes = TempDir::Read(p);
  EXPECT_EQ(bytes.substr(32, 32), Descriptor("POLE1", 'C', 1, 0));
  EXPECT_EQ(DM.DBF.ReadRecords(','), Rows{});

  // An existing table would keep its one-byte field; the file has to go for the next write to
  // create a new structure.
  fs::remove(p);
  const std::string longValue(300, 'v');
  DM.DBF.WriteRecords({"a;" + longValue}, ';', 1);
  bytes = TempDir::Read(p);
  EXPECT_EQ(bytes.substr(64, 32), Descriptor("POLE2", 'C', 254, 0));
  EXPECT_EQ(DM.DBF.ReadRecords(';'), Rows{"a;" + longValue.substr(0, 254)});
}

TEST_F(DbaseTest, CreationBeyondTheDbase3LimitsIsRefused) {
  const fs::path p = Table("duza.dbf");
  EXPECT_THROW(DM.DBF.WriteRecords({std::string(128, ',')}, ',', 1), DbaseError);  // 129 fields
  // Sixteen fields of 254 bytes are each within the limits, but the row comes to 4065 bytes, more
  // than the 4000 of dBase III.
  std::string wide = std::string(254, 'w');
  for (int i = 1; i < 16; ++i) wide += "," + std::string(254, 'w');
  EXPECT_THROW(DM.DBF.WriteRecords({wide}, ',', 1), DbaseError);  // 1 + 16 * 254 bytes a row
  // The refusal comes before a file is made.
  EXPECT_FALSE(fs::exists(p));
  DM.DBF.WriteRecords({std::string(127, ',')}, ',', 1);  // 128 fields
  EXPECT_EQ(DM.DBF.ReadRecords(','), Rows{std::string(127, ',')});
}

TEST_F(DbaseTest, ReadsATableMadeByAnotherProgram) {
  const fs::path p = Table("obca.dbf");
  // dBase III, and with the memo flag of dBase III and IV: the same layout.
  for (const char version : {'\x03', '\x83', '\x8B'}) {
    // Built anew in each pass, so the version byte is all that differs.
    std::string table = HandMadeTable();
    table[0] = version;
    WriteAll(p, table);
    // The deleted row is skipped and padding is trimmed. The number "-3." comes back as it is
    // stored, and a blank date or flag as an empty value.
    EXPECT_EQ(DM.DBF.ReadRecords(','), (Rows{"Jabłko,12,20240517,T"_w1250, "Gruszka,-3.,,"}))
        << static_cast<int>(static_cast<unsigned char>(version));
  }
  EXPECT_EQ(DM.DBF.ReadRecords('|'), (Rows{"Jabłko|12|20240517|T"_w1250, "Gruszka|-3.||"}));
}

// The fields already in the file decide what fits. Text too long is cut, but a number, date or
// flag that does not fit becomes blank: "123456" in a field of 5 would be another number if cut. A
// fifth value is dropped, a missing one is blank, and so is the NUL given as a flag.
TEST_F(DbaseTest, ReplacesOrAppendsRowsKeepingTheStructure) {
  const Rows incoming = {
      "Śliwka,42,20240229,y"_w1250,
      "Bardzo długa nazwa, -1.5 ,20241301,x,nadmiar"_w1250,  // cut; trimmed; bad date and flag
      "Zła,12a,2024011,TT"_w1250,                             // none of these fit
      "Duża,123456"_w1250,                                    // too wide; missing values
      std::string("Zero,0,,\0", 9),
  };
  const Rows expected = {
      "Śliwka,42,20240229,y"_w1250,
      "Bardzo dłu,-1.5,,"_w1250,
      "Zła,,,"_w1250,
      "Duża,,,"_w1250,
      "Zero,0,,",
  };
  const std::string original = HandMadeTable();
  const std::string header = original.substr(0, 161);
  const std::string oldRows = original.substr(161, 3 * 25);
  const std::string newRows = " " + "Śliwka    "_w1250 + "   42" "20240229" "y" +
                              " " + "Bardzo dłu"_w1250 + " -1.5" "        " " " +
                              " " + "Zła       "_w1250 + "     " "        " " " +
                              " " + "Duża      "_w1250 + "     " "        " " " +
                              " " + "Zero      " + "    0" "        " " ";

  const fs::path p = Table("zamiana.dbf");
  WriteAll(p, original);
  DM.DBF.WriteRecords(incoming, ',', 1);
  std::string bytes = TempDir::Read(p);
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x05\0\0\0", 4));
  // Compared from byte 8 on, since the bytes before it hold the date and the record count, which a
  // write changes.
  EXPECT_EQ(bytes.substr(8, 161 - 8), header.substr(8));  // structure untouched
  EXPECT_EQ(bytes.substr(161), newRows + "\x1A");
  EXPECT_EQ(DM.DBF.ReadRecords(','), expected);

  const fs::path q = Table("dopisanie.dbf");
  WriteAll(q, original);
  DM.DBF.WriteRecords(incoming, ',', 0);
  bytes = TempDir::Read(q);
  // Three old records, the deleted one included, and five new ones make 8, though reading gives 7
  // rows.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x08\0\0\0", 4));
  EXPECT_EQ(bytes.substr(161), oldRows + newRows + "\x1A");  // the deleted row stays as it was
  Rows all = {"Jabłko,12,20240517,T"_w1250, "Gruszka,-3.,,"};
  all.insert(all.end(), expected.begin(), expected.end());
  EXPECT_EQ(DM.DBF.ReadRecords(','), all);

  // Only exactly 1 means replace.
  WriteAll(q, original);
  DM.DBF.WriteRecords({"X"}, ',', 2);
  // The two live rows and the new one; a replacement would have left one.
  EXPECT_EQ(DM.DBF.ReadRecords(',').size(), 3u);
}

TEST_F(DbaseTest, CorruptOrTruncatedTablesAreRefusedAndLeftAsTheyWere) {
  const std::string good = HandMadeTable();
  // Overwrites in place without changing the length, so a damaged table differs from the sound one
  // just where the case says.
  auto edit = [](std::string t, std::size_t at, const std::string& bytes) {
    t.replace(at, bytes.size(), bytes);
    return t;
  };
  auto with = [&](std::size_t at, const std::string& bytes) { return edit(good, at, bytes); };
  // The sound table has 161 + 3 * 25 + 1 = 237 bytes. A fourth record would need 161 + 100 = 261;
  // a header length of 0x90 = 144 ends halfway through the fourth descriptor, which runs from 128
  // to 160; a record length of 0x1A = 26 is one more than the flag and the fields add up to.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"cut inside the header", good.substr(0, 20)},
      {"cut inside the descriptors", good.substr(0, 100)},
      {"cut inside the records", good.substr(0, 161 + 2 * 25 + 3)},
      {"header length beyond the file", with(8, std::string("\xFF\x7F", 2))},
      {"header length too small", with(8, std::string("\x28\x00", 2))},
      {"record count beyond the file", with(4, std::string("\xFF\xFF\xFF\xFF", 4))},
      {"record count one too many", with(4, std::string("\x04", 1))},
      {"no terminator: descriptors overrun", with(160, "X")},
      {"descriptor cut by the header length", with(8, std::string("\x90\x00", 2))},
      {"header ends before the terminator", with(8, std::string("\xA0\x00", 2))},
      {"no fields", edit(with(32, "\x0D"), 10, std::string("\x01\x00", 2))},  // else consistent
      {"record length too large", with(10, std::string("\x1A\x00", 2))},
      {"record length zero", with(10, std::string("\x00\x00", 2))},
      {"field wider than the record", with(32 + 16, "\x0B")},
      {"not a dBase III file", with(0, "\x30")},
  };
  const fs::path p = Table("zepsuta.dbf");
  for (const auto& c : cases) {
    // Written afresh for each case, so that one case cannot spoil the next.
    WriteAll(p, c.bytes);
    EXPECT_THROW(DM.DBF.ReadRecords(','), DbaseError) << c.what;
    EXPECT_THROW(DM.DBF.WriteRecords({"a,1"}, ',', 1), DbaseError) << c.what;
    EXPECT_THROW(DM.DBF.WriteRecords({"a,1"}, ',', 0), DbaseError) << c.what;
    EXPECT_THROW(DM.DBF.CheckWritable(), DbaseError) << c.what;
    // Checked after both kinds of write and CheckWritable: a table must be refused before a byte
    // of it is changed.
    EXPECT_EQ(TempDir::Read(p), c.bytes) << c.what;
  }
  // Without the end-of-file marker, or with bytes after it, the table is sound.
  WriteAll(p, good.substr(0, good.size() - 1));
  EXPECT_EQ(DM.DBF.ReadRecords(',').size(), 2u);
  WriteAll(p, good + "junk");
  EXPECT_EQ(DM.DBF.ReadRecords(',').size(), 2u);
}

TEST_F(DbaseTest, MissingTableOrNameIsAnError) {
  EXPECT_THROW(DM.DBF.ReadRecords(','), DbaseError);  // no name set yet
  EXPECT_THROW(DM.DBF.WriteRecords({"a"}, ',', 1), DbaseError);
  EXPECT_THROW(DM.DBF.CheckWritable(), DbaseError);
  const fs::path missing = Table("brak.dbf");
  try {
    DM.DBF.ReadRecords(',');
    // Without this the test would pass if nothing were thrown.
    ADD_FAILURE() << "read a missing table";
  } catch (const DbaseError& e) {
    EXPECT_EQ(e.Path(), missing.string());
    EXPECT_EQ(e.Reason(), "nie ma takiego pliku ani katalogu");
  }
  DM.DBF.CheckWritable();  // a new table can be made there: nothing is left behind
  EXPECT_TRUE(fs::is_empty(dir_));
  // Here the directory itself is missing, so there is no place to create the table in.
  DM.DBF.SetTableName((dir_ / "nie_ma" / "t.dbf").string());
  EXPECT_THROW(DM.DBF.WriteRecords({"a"}, ',', 1), DbaseError);
  EXPECT_THROW(DM.DBF.CheckWritable(), DbaseError);
}
