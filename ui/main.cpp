// vendrix: the program's entry.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/comm.h"
#include "runcontrol/cmdline.h"
#include "ui/console/console_view.h"
#include "ui/entry.h"
#include "ui/face_choice.h"
#include "ui/language.h"
#include "ui/ports.h"
#include "ui/run_with_window.h"
#include "ui/unit1.h"

namespace {

// One screen: enough to run a transfer without the README.
constexpr const char* kUsage =
    "Usage: vendrix FILE[,PORT[,SPEED[,TYLKO1POLE]]]    e.g.  vendrix dane.txt,2\n"
    "       vendrix [/Pn] [/Bbaud] FILE                  e.g.  vendrix /P2 dane.txt\n"
    "Started under the name DOWNLOAD_Program of the settings (default vendrix.exe;\n"
    "on Linux .exe is ignored, so vendrix) it receives the collector's records into\n"
    "FILE; under any other name (vendrix-send) it sends FILE, a record a line.\n"
    "PORT n is COMn (default 1). The first form removes all blanks from its\n"
    "parameter; the switch form upper-cases FILE. TYLKO1POLE keeps only the first\n"
    "comma-separated field of each received record.\n"
    "The line speed is Prędkość in the settings (default 115200): SPEED and /B\n"
    "only show in the log. A record holds at most 253 bytes, a base file at most\n"
    "65,536 records.\n"
    "Settings: maltor.ini in the program's directory (on Linux, else the one in\n"
    "~/.config/vendrix/ or /etc/vendrix/): [Hardware] Numer_portu, Prędkość,\n"
    "on Linux COMn=/dev/ttyUSB0; [Software] Ścieżka_UPLOAD, Plik_UPLOAD,\n"
    "Ścieżka_DOWNLOAD, Plik_DOWNLOAD, Log. Log: log.txt in the current directory.\n"
    "Exit code: 0 done, no \"ERR:\" line; 1 failed midway or other error; 2 done,\n"
    "a record maybe twice; 3 no collector; 4 port missing/busy/refused; 5 base or\n"
    "data file; 6 done, the log not; 7 interrupted; 8 file used by another run.\n"
    "VENDRIX_HEADLESS=1, or no display: no window, the console only. With\n"
    "Okno_po_bledzie=0 in [Software] no window stays after an error either. Without\n"
    "parameters: the start-up lines to the log and, with a window, it opens.\n"
    "  --help, -h, -?, /?   this text          --version   the program's version\n"
    "  --ports              the serial ports and the COM number each one is\n";

// The same for a Polish user.
constexpr const char* kUsagePolish =
    "Użycie: vendrix PLIK[,PORT[,PRĘDKOŚĆ[,TYLKO1POLE]]]  np.  vendrix dane.txt,2\n"
    "        vendrix [/Pn] [/Bprędkość] PLIK            np.  vendrix /P2 dane.txt\n"
    "Uruchomiony pod nazwą DOWNLOAD_Program z ustawień (domyślnie vendrix.exe; na\n"
    "Linuksie .exe się pomija, więc vendrix) odbiera rekordy kolektora do PLIKU;\n"
    "pod każdą inną nazwą (vendrix-send) wysyła PLIK, rekord w każdym wierszu.\n"
    "PORT n to COMn (domyślnie 1). Pierwsza postać usuwa ze swojego parametru\n"
    "wszystkie odstępy; postać z przełącznikami zmienia litery PLIKU na wielkie.\n"
    "TYLKO1POLE zostawia z każdego odebranego rekordu tylko pierwsze pole\n"
    "(do przecinka).\n"
    "Prędkość łącza to Prędkość z ustawień (domyślnie 115200): PRĘDKOŚĆ i /B\n"
    "widać tylko w logu. Rekord ma najwyżej 253 bajty, plik bazy najwyżej\n"
    "65 536 rekordów.\n"
    "Ustawienia: maltor.ini w katalogu programu (na Linuksie, gdy go tam nie ma,\n"
    "ten z ~/.config/vendrix/ lub /etc/vendrix/): [Hardware] Numer_portu, Prędkość,\n"
    "na Linuksie COMn=/dev/ttyUSB0; [Software] Ścieżka_UPLOAD, Plik_UPLOAD,\n"
    "Ścieżka_DOWNLOAD, Plik_DOWNLOAD, Log. Log: log.txt w bieżącym katalogu.\n"
    "Kod wyjścia: 0 gotowe, bez \"ERR:\"; 1 błąd w trakcie lub inny; 2 gotowe, rekord\n"
    "mógł trafić dwa razy; 3 kolektor nie odpowiada; 4 brak portu, zajęty, odmowa;\n"
    "5 plik bazy lub danych; 6 gotowe, bez logu; 7 przerwano; 8 plik innej kopii.\n"
    "VENDRIX_HEADLESS=1 albo brak ekranu: bez okna, tylko konsola. Przy kluczu\n"
    "Okno_po_bledzie=0 w [Software] okno nie zostaje też po błędzie. Bez parametrów\n"
    "zapisuje do logu wiersze startowe i, z oknem, otwiera je.\n"
    "  --help, -h, -?, /?   ten tekst           --version   wersja programu\n"
    "  --ports              porty szeregowe i numer COM każdego z nich\n";

}  // namespace

// Runs in two stages. A request for information is answered and ends the program before the
// parameters are handed over or a platform exists. Otherwise the parameters and the platform are
// installed, one face runs the program to its end, and what the face returns becomes the exit
// code.
int main(int argc, char** argv) {
  // Comes before anything that prints: the help, version and ports branches below write to
  // standard output, and on Windows a program without its own console needs its caller's for that.
  UseCallersConsole();
  std::vector<std::string> params = ParametersOfThisProcess(argc, argv);
  // Works on the local params, since SetProcessParameters has not run yet; a branch that returns
  // here therefore must not rely on the process parameters or the platform.
  switch (InfoRequestOf(params)) {
    case InfoRequest::Help:
      // The exit code tells whether the text got out: 1 when PrintUtf8 could not write it.
      return PrintUtf8(UserLanguage() == Language::Polish ? kUsagePolish : kUsage) ? 0 : 1;
    case InfoRequest::Version:
      std::printf("vendrix %s\n", GetVersionField(3).c_str());
      return 0;
    case InfoRequest::Ports:
      // Element 0 is the program's own path; PortsListing derives the settings directory from it
      // and loads the settings itself, as none of the normal start-up has run.
      return PrintUtf8(PortsListing(params[0], UserLanguage())) ? 0 : 1;
    case InfoRequest::None:
      break;
  }
  SetProcessParameters(params);
  // Has to precede the face, whose start-up may already echo status lines.
  PrepareConsole();

  // main owns the platform and SetPlatform is given a bare pointer, so the object must outlive the
  // whole run of the face. RunWithoutWindow builds and destroys its form inside its own call,
  // which keeps the form's life within the platform's.
  const std::unique_ptr<Platform> platform = PlatformForThisProcess();
  SetPlatform(platform.get());
  // A build whose kWindowBuilt is false gets Console from ChooseFace whatever the display, so
  // RunWithWindow is not reached then. The result is kept in a variable because the platform has
  // to be withdrawn before main returns.
  const int code = FaceOfThisProcess(kWindowBuilt) == Face::Window ? RunWithWindow(*platform)
                                                                      : RunWithoutWindow();
  // Withdrawn while the object still exists: the unique_ptr deletes it on return, and code running
  // later, such as destructors of static objects, must not find a pointer to it.
  SetPlatform(nullptr);
  return code;
}
