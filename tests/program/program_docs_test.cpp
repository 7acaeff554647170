// What the program tells about itself: --help, --version and --ports, and the
// README and manual page that must agree with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "program/program_fixture.h"
#include "program/run_program.h"
#include "support/temp_dir.h"
#include "ui/ports_posix.h"
#include "ui/unit1.h"

TEST_F(ProgramTest, HelpAndVersionAskedAnyUsualWayTouchNothing) {
  // The collector has records waiting, so a run that went on to a transfer would show up in its
  // byte count and in new files.
  dir_.Write("collector.txt", Lines({"r1", "r2"}));
  StartCollector({"--records", dir_.File("collector.txt")});
  WriteIni("Numer_portu=1\r\n");
  const std::vector<std::string> before = Entries(dir_.path());
  // The output of one --help run is the reference: every other spelling, and vendrix-send too,
  // must print exactly the same text.
  const std::string help = Run("vendrix", {"--help"}).out;
  for (const char* option : {"--help", "-h", "-?", "/?", "--version"}) {
    SCOPED_TRACE(option);
    for (const char* program : {"vendrix", "vendrix-send"}) {
      const ProgramRun run = Run(program, {option});
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.out, std::string(option) == "--version" ? "vendrix 2.0.0.63\n" : help);
      EXPECT_EQ(run.err, "");
    }
    // Compared after both programs have run with the option, so a log or data file made by either
    // one is caught.
    EXPECT_EQ(Entries(dir_.path()), before);
  }
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
}

// Each fact a user needs to run a transfer, on one screen.
TEST_F(ProgramTest, HelpFitsAScreenAndSaysWhatATransferNeeds) {
  const std::string help = Run("vendrix", {"--help"}).out;
  // Phrases searched for literally: rewording the help means changing them here too, and a phrase
  // broken over two lines would not be found.
  const std::string facts[] = {
      "vendrix dane.txt,2",        // the positional syntax, with an example
      "vendrix /P2 dane.txt",      // the switch syntax, with an example
      "TYLKO1POLE",
      "removes all blanks",        // positional
      "upper-cases FILE",          // switches
      "Prędkość in the settings",  // the line speed's source ...
      "only show in the log",      // ... and what the command line's speed does
      "253 bytes",
      "65,536 records",
      "maltor.ini in the program's directory",
      "log.txt in the current directory",
      "Exit code: 0 done",
      "4 port missing/busy/refused",
      "VENDRIX_HEADLESS=1",
      "Okno_po_bledzie=0",
      "DOWNLOAD_Program",
      "vendrix-send",
      "COMn=/dev/ttyUSB0",
      "~/.config/vendrix/ or /etc/vendrix/",  // an installed program's settings
      "--ports",
  };
  for (const std::string& fact : facts) EXPECT_NE(help.find(fact), std::string::npos) << fact;

  // The limits of 80 columns and 24 lines hold for the default text and the Polish one alike.
  for (const std::string& text : {help, Run("vendrix", {"--help"}, {"LANG=pl_PL.UTF-8"}).out}) {
    std::size_t lines = 0;
    // Each pass takes one line and moves start past its line end; the count goes up in the loop
    // header. A text ending without "\n" stops the test at the assertion, before end is used.
    for (std::size_t start = 0; start < text.size(); ++lines) {
      const std::size_t end = text.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "the last line has no line end";
      const std::string line = text.substr(start, end - start);
      std::size_t columns = 0;  // UTF-8: count the characters, not the bytes
      // Bytes of the form 10xxxxxx continue a character and are not counted. "ę" is C4 99: C4 & C0
      // is C0 and counts, 99 & C0 is 80 and does not, so the letter takes one column.
      for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << line;
      start = end + 1;
    }
    EXPECT_LE(lines, 24u);
  }
}

// A Polish user reads --help and --ports in Polish, as every other text of
// the program; anyone else in English. The locale of messages decides.
TEST_F(ProgramTest, HelpAndPortsSpeakTheUsersLanguage) {
  StartCollector({"--generate", "1"});
  WriteIni();
  struct Case {
    std::vector<std::string> env;
    bool polish;
  };
  // The cases follow the usual precedence: LC_ALL beats LC_MESSAGES, which beats LANG. In the
  // third, LC_ALL=C therefore turns a Polish LANG into English output.
  const Case cases[] = {
      {{"LANG=pl_PL.UTF-8"}, true},
      {{"LANG=en_US.UTF-8", "LC_MESSAGES=pl_PL.UTF-8"}, true},
      {{"LANG=pl_PL.UTF-8", "LC_ALL=C"}, false},
      {{"LANG=de_DE.UTF-8"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.back());
    const ProgramRun help = Run("vendrix", {"--help"}, c.env);
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with the usage line.
    EXPECT_EQ(help.out.rfind(c.polish ? "Użycie: vendrix PLIK" : "Usage: vendrix FILE", 0), 0u) << help.out;
    const ProgramRun ports = Run("vendrix", {"--ports"}, c.env);
    EXPECT_EQ(ports.exitCode, 0);
    const std::string expected =
        c.polish ? "Ustawienia: " + dir_.File("maltor.ini") + "\n" : "Settings: " + dir_.File("maltor.ini") + "\n";
    EXPECT_EQ(ports.out.rfind(expected, 0), 0u) << ports.out;
    // Both COM1 and COM2 are mapped to the same device, so one entry has to carry both names, with
    // the translated origin after each.
    const std::string mapped = c.polish ? ": COM1 (z ustawień), COM2 (z ustawień)\n    pseudoterminal "
                                        : ": COM1 (set in the settings), COM2 (set in the settings)\n    pseudo-terminal ";
    EXPECT_NE(ports.out.find(device_ + mapped + device_ + "\n"), std::string::npos) << ports.out;
  }
  // Every option of the English help is in the Polish one.
  const std::string polish = Run("vendrix", {"--help"}, {"LANG=pl_PL.UTF-8"}).out;
  // These are mostly strings that stay the same in translation; the record limit is written the
  // Polish way, "65 536" with a space where the English help has a comma.
  for (const char* option : {"--help", "-h", "-?", "/?", "--version", "--ports", "VENDRIX_HEADLESS=1",
                             "DOWNLOAD_Program", "vendrix-send", "COMn=/dev/ttyUSB0", "253", "65 536",
                             "~/.config/vendrix/ lub /etc/vendrix/", "log.txt", "TYLKO1POLE"})
    EXPECT_NE(polish.find(option), std::string::npos) << option;
}

TEST_F(ProgramTest, PortsNamesTheMappedPseudoTerminalAndTouchesNothing) {
  StartCollector({"--generate", "1"});
  WriteIni();
  const ProgramRun run = Run("vendrix", {"--ports"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole text: this machine's own ports as the library describes them
  // (its wording is pinned by the posix tests), nothing more.
  int placeholders = 0;
  // Lists the devices again in the test's own process, from the same directories, so the
  // comparison relies on the machine's ports staying the same between the run and this call.
  const std::vector<SerialDevice> devices = ListSerialDevices("/sys", "/dev", &placeholders);
  const std::string expected =
      DescribeSerialPorts(devices, placeholders, {{1, device_}, {2, device_}},
                          SettingsLookup{dir_.File("maltor.ini"), {dir_.File("maltor.ini")}});
  EXPECT_EQ(run.out, expected);
  // The expected text above comes from the library itself, so a mapping it dropped would be
  // missing from both sides; this literal check does not depend on it.
  EXPECT_NE(run.out.find("\n" + device_ + ": COM1 (set in the settings), COM2 (set in the settings)\n" +
                         "    pseudo-terminal " + device_ + "\n"),
            std::string::npos)
      << run.out;
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.path()))
    files.push_back(e.path().filename().string());
  // A directory iterator gives its entries in no defined order, so the names are sorted before the
  // comparison. The list has no log.txt: --ports writes no log.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"maltor.ini", "vendrix", "vendrix-send"}));
  // The port was only named, never opened: the collector saw no session.
  EXPECT_NE(CollectorSummary(false).find(" bytes_in=0 "), std::string::npos);
}

TEST_F(ProgramTest, ManualPageNamesEveryOptionOfTheHelp) {
  const ProgramRun help = Run("vendrix", {"--help"});
  std::string page = TempDir::Read(VENDRIX_MAN_DIR "/vendrix.1");
  ASSERT_FALSE(page.empty());
  // Each round erases the backslash and leaves the hyphen, so "\-\-help" becomes "--help" and can
  // be compared with the help. The loop ends when no escape is left.
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);  // roff's "-"
  int options = 0;
  // An option runs from "--" to the first character that is neither a lower-case letter nor a
  // hyphen. Single-dash forms such as "-h" are not collected here.
  for (std::size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
    const std::size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
    const std::string option = help.out.substr(at, end - at);
    ++options;
    EXPECT_NE(page.find(option), std::string::npos) << option;
  }
  // Guards against an empty pass: if the scan found no options, the loop would have checked
  // nothing.
  EXPECT_GE(options, 3);
}

// One table of exit codes: the README's rows, the manual page's and the
// help's are the program's codes, in order, each with its meaning.
TEST_F(ProgramTest, TheExitCodeTablesOfTheReadmeTheManualAndTheHelpAgree) {
  // The order matters, as the tables are compared with this list row by row. Each text is a
  // fragment of the meaning and not the whole of it; "nterrupted" leaves out its first letter so
  // that either case matches.
  const std::pair<int, std::string> codes[] = {
      {kExitOk, "Transmisja OK"},
      {kExitFailed, "failed midway"},
      {kExitPossibleCopy, "stored twice"},
      {kExitCollectorSilent, "did not answer"},
      {kExitPortFault, "missing, busy or refused"},
      {kExitFileFault, "cannot be read or written"},
      {kExitLogOnly, "log could not be written"},
      {kExitInterrupted, "nterrupted"},
      {kExitFileInUse, "run of the program writes"},
  };
  // Collects the rows of a table in the order of the text. A pattern passed in must have two
  // groups, first the number and then the meaning.
  const auto rows = [](const std::string& text, const std::regex& row) {
    std::vector<std::pair<int, std::string>> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
      found.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    return found;
  };
  const std::string readme = TempDir::Read(VENDRIX_README);
  std::string page = TempDir::Read(VENDRIX_MAN_DIR "/vendrix.1");
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);
  const std::size_t status = page.find(".SH EXIT STATUS");
  ASSERT_NE(status, std::string::npos);
  // Cuts out the one section, so that numbered entries elsewhere in the page are not taken for
  // exit codes. The search starts one past the heading so as not to find it again; if no section
  // follows, the length becomes huge and substr takes the rest of the page.
  page = page.substr(status, page.find(".SH", status + 1) - status);
  // The README pattern takes the line end before a row but not the one after it, which is left to
  // begin the next match. The manual's pattern ends a meaning at its first full stop, so the
  // expected phrase must stand before that.
  const std::vector<std::pair<int, std::string>> tables[] = {
      rows(readme, std::regex(R"(\n\| (\d+) \| ([^\n]*) \|)")),
      rows(page, std::regex(R"(\.TP\n\.B (\d+)\n([^.]*))")),
  };
  for (const auto& table : tables) {
    // Fatal, since the loop below indexes codes by the row number and a longer table would read
    // past its end.
    ASSERT_EQ(table.size(), std::size(codes));
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(table[i].first, codes[i].first) << table[i].second;
      std::string meaning = table[i].second;
      // The manual's text is wrapped, so a phrase may be split over two lines; with spaces for
      // line ends it is still found.
      std::replace(meaning.begin(), meaning.end(), '\n', ' ');
      EXPECT_NE(meaning.find(codes[i].second), std::string::npos) << meaning;
    }
  }
  for (const std::string& help :
       {Run("vendrix", {"--help"}).out, Run("vendrix", {"--help"}, {"LANG=pl_PL.UTF-8"}).out}) {
    // The list in the help is anchored at ": 0 ", its first code. Each later code is searched for
    // from the place of the one before, which enforces the order, and must follow within 80 bytes,
    // so that an unrelated number further on does not pass for it.
    std::size_t at = help.find(": 0 ");
    ASSERT_NE(at, std::string::npos) << help;
    for (const auto& [code, meaning] : codes) {
      if (code == 0) continue;
      const std::size_t next = help.find(std::to_string(code) + " ", at);
      EXPECT_NE(next, std::string::npos) << code;
      EXPECT_LT(next - at, 80u) << code;
      at = next;
    }
  }
}

// Every "ERR: " and "INFO: " text of the program's sources, and the lines
// of the dock probe, in the README's table and the manual page's.
TEST_F(ProgramTest, TheReadmeAndTheManualPageListEveryStatusText) {
  const std::string readme = TempDir::Read(VENDRIX_README);
  std::string page = TempDir::Read(VENDRIX_MAN_DIR "/vendrix.1");
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(page.empty());
  // Matches a whole string literal in C++ source that starts with one of the prefixes. An escaped
  // character is taken as a pair, so \" inside the text does not end the match; group 1 is the
  // text without its outer quotes.
  const std::regex literal(R"re("((?:ERR|INFO): (?:[^"\\]|\\.)*)")re");
  int texts = 0;
  // The list is kept by hand: status texts in a source not named here are not checked, so a new
  // source that has some must be added.
  for (const char* source : {"link/opening.cpp", "link/handshake.h", "link/handshake.cpp", "link/receive.cpp",
                             "link/send.cpp", "runcontrol/interrupts.cpp", "runcontrol/recordlist.cpp",
                             "runcontrol/send_base.cpp", "runcontrol/settings.cpp",
                             "runcontrol/key_hints.cpp", "runcontrol/unattended.cpp", "runcontrol/unattended_outcome.cpp",
                             "ui/run_log.cpp", "ui/unit1.cpp", "ui/console_echo.cpp", "files/file_error.cpp"}) {
    const std::string code = TempDir::Read(std::string(VENDRIX_SOURCE_DIR) + "/" + source);
    // A source that read as empty would give no matches and pass unnoticed.
    ASSERT_FALSE(code.empty()) << source;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator(); ++it) {
      std::string text = (*it)[1];
      // Turns \" into the plain quote that the program prints and the documents show. Other
      // escapes stay as they are written in the source.
      for (std::size_t at; (at = text.find("\\\"")) != std::string::npos;) text.erase(at, 1);
      // "INFO: " alone begins a text made of parts: the parts are listed.
      if (text.size() < text.find(' ') + 4) continue;
      // Only texts with at least three characters after the prefix get this far: "INFO: " has size
      // 6, below 5 + 4, and is skipped, while "ERR: abc" has size 8, equal to 4 + 4, and is
      // counted.
      ++texts;
      EXPECT_NE(readme.find(text), std::string::npos) << source << ": " << text;
      EXPECT_NE(page.find(text), std::string::npos) << source << ": " << text;
    }
  }
  // If the pattern stopped matching the sources, the loops would check nothing; the minimum count
  // makes that a failure.
  EXPECT_GT(texts, 30);
  // The probe's lines have no "ERR: " or "INFO: " prefix, so the pattern above cannot find them
  // and they are looked up by hand.
  for (const char* probe : {"9600:  <15 :115200", "<-1"}) {
    EXPECT_NE(readme.find(probe), std::string::npos) << probe;
    EXPECT_NE(page.find(probe), std::string::npos) << probe;
  }
}
