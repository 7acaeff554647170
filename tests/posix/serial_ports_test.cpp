// "vendrix --ports" on Linux: the devices sysfs lists (a fake tree of a
// USB adapter, a USB modem, UART ports and placeholders; and this
// machine's own ttyS ports), and the text that tells their COM numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "link/posix/serial_devices.h"
#include "support/temp_dir.h"
#include "ui/ports_posix.h"

namespace fs = std::filesystem;

namespace {

// A sysfs and a /dev as the kernel and udev lay them out, under a temporary
// directory.
class FakeMachine {
 public:
  // Builds both trees in an order that matters: class/tty must exist before Tty() links into it,
  // and creating dev/serial/by-id also makes the dev directory. Without that directory the
  // ofstream writing a node would fail silently, while a symlink into a missing directory throws.
  FakeMachine() {
    for (const char* d : {"bus/pnp/drivers/serial", "bus/serial-base/drivers/port",
                          "bus/serial-base/drivers/ctrl", "bus/platform/drivers/serial8250",
                          "bus/usb/drivers/ftdi_sio", "bus/usb/drivers/cdc_acm", "bus/usb/drivers/usb",
                          "bus/usb-serial/drivers/ftdi_sio", "class/tty"})
      fs::create_directories(Sys(d));
    fs::create_directories(Dev("serial/by-id"));

    // A UART behind the serial core's own port devices (kernels from 6.5).
    Device("devices/pnp0/00:01", "pnp", "serial");
    Device("devices/pnp0/00:01/00:01:0", "serial-base", "ctrl");
    Device("devices/pnp0/00:01/00:01:0/00:01:0.0", "serial-base", "port");
    // The tty's device link leads to the innermost port device, whose driver link says "port". The
    // expected driver is "serial", two levels further up, so this entry checks that the
    // serial-base levels are passed over.
    Tty("devices/pnp0/00:01/00:01:0/00:01:0.0", "ttyS1", "4");
    // Older kernels: the platform device straight behind the tty; two
    // placeholders where no chip answered.
    Device("devices/platform/serial8250", "platform", "serial8250");
    // The type file decides what becomes of a ttyS entry: 10 is expected back as 16C950 and 4 as
    // 16550A, while the two entries with 0 are left out of the list and counted as placeholders.
    Tty("devices/platform/serial8250", "ttyS10", "10");
    Tty("devices/platform/serial8250", "ttyS2", "0");
    Tty("devices/platform/serial8250", "ttyS3", "0");
    // An FTDI adapter: USB device, interface, usb-serial port, tty.
    const std::string ftdi = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
    Device(ftdi, "usb", "usb");
    // These attributes lie on the USB device, two levels above the port that the tty's device link
    // names, so they are found only by climbing from there.
    Attributes(ftdi, {{"idVendor", "0403"}, {"idProduct", "6001"}, {"manufacturer", "FTDI"},
                      {"product", "FT232R USB UART"}, {"serial", "A6008isP"}});
    Device(ftdi + "/1-2:1.0", "usb", "ftdi_sio");
    Device(ftdi + "/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    // An empty type means that no type file is written at all, and the expected uart text for this
    // entry is empty.
    Tty(ftdi + "/1-2:1.0/ttyUSB0", "ttyUSB0", "");
    ById("usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0", "ttyUSB0");
    // A USB modem-class device without a serial number: its tty hangs on
    // the interface.
    const std::string acm = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    Device(acm, "usb", "usb");
    // The empty product still gets a file, holding just a newline, whereas the serial number has
    // no file. Both must come back as empty strings.
    Attributes(acm, {{"idVendor", "2341"}, {"idProduct", "0043"}, {"manufacturer", "Arduino (www.arduino.cc)"},
                     {"product", ""}});
    Device(acm + "/1-3:1.0", "usb", "cdc_acm");
    Tty(acm + "/1-3:1.0", "ttyACM0", "");
    ById("usb-Arduino__www.arduino.cc__0043_75833353035351A0E1C1-if00", "ttyACM0");
    // Virtual consoles: no device behind them.
    fs::create_directories(Sys("devices/virtual/tty/tty1"));
    // This entry has neither a device link nor a node under dev, and the expected list does not
    // contain it.
    fs::create_directory_symlink("../../devices/virtual/tty/tty1", Sys("class/tty/tty1"));
  }

  std::string SysRoot() const { return root_.File("sys"); }
  std::string DevRoot() const { return root_.File("dev"); }
  std::string Dev(const std::string& p) const { return DevRoot() + "/" + p; }

 private:
  std::string Sys(const std::string& p) const { return SysRoot() + "/" + p; }

  // A link from dir to target, written relative as sysfs writes it.
  static void RelativeLink(const std::string& target, const std::string& link) {
    // A relative link is resolved from the directory that holds it, hence parent_path(). For
    // class/tty/ttyS10 the target becomes ../../devices/platform/serial8250/tty/ttyS10, which
    // stays valid wherever the temporary root lies.
    fs::create_directory_symlink(fs::relative(target, fs::path(link).parent_path()), link);
  }
  // Makes one level of the device tree. The last component of the subsystem link's target gives
  // the bus, and that of the driver link's target gives the driver.
  void Device(const std::string& dir, const std::string& bus, const std::string& driver) {
    fs::create_directories(Sys(dir));
    RelativeLink(Sys("bus/" + bus), Sys(dir + "/subsystem"));
    RelativeLink(Sys("bus/" + bus + "/drivers/" + driver), Sys(dir + "/driver"));
  }
  // Each value ends in a newline, as in sysfs. The expected values have none, so the reader has to
  // strip it. The directory must have been made by Device() before, or nothing is written.
  void Attributes(const std::string& dir, std::vector<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) std::ofstream(Sys(dir + "/" + name)) << value << "\n";
  }
  // The tty's own directory under its device, the class link and the node.
  void Tty(const std::string& device, const std::string& name, const std::string& type) {
    const std::string tty = device + "/tty/" + name;
    fs::create_directories(Sys(tty));
    RelativeLink(Sys(device), Sys(tty + "/device"));
    if (!type.empty()) std::ofstream(Sys(tty + "/type")) << type << "\n";
    RelativeLink(Sys(tty), Sys("class/tty/" + name));
    // The node is a plain file with one zero byte: the path exists, but it is no terminal, and no
    // test here can talk to it.
    std::ofstream(Dev(name)).put('\0');
  }
  void ById(const std::string& name, const std::string& node) {
    // Two steps up from dev/serial/by-id is dev itself, so the link ends at the node that Tty()
    // wrote.
    fs::create_symlink("../../" + node, Dev("serial/by-id/" + name));
  }

  TempDir root_;
};

TEST(ListSerialDevices, ReadsAFakeSysfs) {
  const FakeMachine machine;
  // Starts at -1, a value no count can have, so a call that leaves it unset fails the check.
  int placeholders = -1;
  const std::vector<SerialDevice> devices =
      ListSerialDevices(machine.SysRoot(), machine.DevRoot(), &placeholders);
  EXPECT_EQ(placeholders, 2);

  const std::string ftdiById = machine.Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0");
  const std::string acmById = machine.Dev("serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351A0E1C1-if00");
  // Given in the order the list must have, since the loop compares by index. ttyS2, ttyS3 and tty1
  // are absent on purpose.
  const SerialDevice expected[] = {
      {"ttyACM0", machine.Dev("ttyACM0"), "cdc_acm", "", "2341", "0043", "Arduino (www.arduino.cc)", "", "", {acmById}},
      {"ttyS1", machine.Dev("ttyS1"), "serial", "16550A", "", "", "", "", "", {}},
      {"ttyS10", machine.Dev("ttyS10"), "serial8250", "16C950", "", "", "", "", "", {}},
      {"ttyUSB0", machine.Dev("ttyUSB0"), "ftdi_sio", "", "0403", "6001", "FTDI", "FT232R USB UART", "A6008isP",
       {ftdiById}},
  };
  // Must be an ASSERT: the loop runs over devices.size() and would read past the end of expected
  // if the list were longer.
  ASSERT_EQ(devices.size(), std::size(expected));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const SerialDevice& d = devices[i];
    const SerialDevice& e = expected[i];
    EXPECT_EQ(d.name, e.name);
    EXPECT_EQ(d.node, e.node);
    EXPECT_EQ(d.driver, e.driver) << e.name;
    EXPECT_EQ(d.uart, e.uart) << e.name;
    EXPECT_EQ(d.usbVendor + ":" + d.usbProduct, e.usbVendor + ":" + e.usbProduct) << e.name;
    EXPECT_EQ(d.manufacturer + "|" + d.product + "|" + d.serialNumber,
              e.manufacturer + "|" + e.product + "|" + e.serialNumber)
        << e.name;
    EXPECT_EQ(d.byId, e.byId) << e.name;
  }
}

TEST(ListSerialDevices, NoSysfsNoDevices) {
  const TempDir empty;
  // Here the count must really be written as 0; a function returning early without setting it
  // would leave -1.
  int placeholders = -1;
  EXPECT_TRUE(ListSerialDevices(empty.File("sys"), empty.File("dev"), &placeholders).empty());
  EXPECT_EQ(placeholders, 0);
}

// Numbers at the end of a name compare by value, so ttyS2 comes before ttyS10, which plain string
// order would reverse. A name without a number, ttyS, precedes the numbered ones.
TEST(DeviceNameLess, NumbersInNameOrder) {
  std::vector<std::string> names = {"ttyUSB0", "ttyS10", "ttyS2", "ttyACM0", "ttyS1", "ttyS"};
  std::sort(names.begin(), names.end(), DeviceNameLess);
  EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0"}));
}

// A pseudo-terminal of this process, its slave's path.
class Pty {
 public:
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The slave
  // has to be granted and unlocked before it can be opened; if a step fails, slave_ stays empty,
  // which the tests assert against. ptsname() returns a static buffer, so its text is copied at
  // once.
  Pty() : fd_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (fd_ >= 0 && grantpt(fd_) == 0 && unlockpt(fd_) == 0) slave_ = ptsname(fd_);
  }
  ~Pty() {
    // Closing the master takes the slave's path out of /dev/pts, so a Pty must stay in scope until
    // the text describing it has been made.
    if (fd_ >= 0) close(fd_);
  }
  const std::string& Slave() const { return slave_; }

 private:
  int fd_;
  std::string slave_;
};

TEST(DescribeSerialPorts, NumbersDevicesAndTellsTheLineToAdd) {
  const FakeMachine machine;
  int placeholders = 0;
  const std::vector<SerialDevice> devices =
      ListSerialDevices(machine.SysRoot(), machine.DevRoot(), &placeholders);
  const Pty pty;
  ASSERT_FALSE(pty.Slave().empty());
  const TempDir dir;
  // Gives the terminal a second path. COM7 is set to the link and COM8 to the slave itself, and
  // the two must end up in one block headed by the link's path.
  fs::create_symlink(pty.Slave(), dir.File("ttyCOLLECTOR"));
  const std::string acmById = machine.Dev("serial/by-id/usb-Arduino__www.arduino.cc__0043_75833353035351A0E1C1-if00");
  const std::string ftdiById = machine.Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0");

  // COM2 is the modem by its stable name, which takes port 2 from ttyS1;
  // COM7 and COM8 are the same pseudo-terminal; COM9's device is gone.
  const std::map<int, std::string> com = {{2, acmById},
                                          {7, dir.File("ttyCOLLECTOR")},
                                          {8, pty.Slave()},
                                          {9, dir.File("ttyUSB7")}};
  // The first member is the settings file in use, the second the list of places searched. The
  // proposals must name the file in use, here the middle one of the list.
  const SettingsLookup settings{"/home/ola/.config/vendrix/maltor.ini",
                                {"/usr/bin/maltor.ini", "/home/ola/.config/vendrix/maltor.ini",
                                 "/etc/vendrix/maltor.ini"}};
  // A ttyS port defaults to its number plus one, so ttyS10 is COM11, but ttyS1 loses COM2 to the
  // modem. Proposals take the lowest number still free: ttyS1 gets 1, then ttyUSB0 gets 3, because
  // 1 has just been offered and 2 is set. The proposed line prefers the by-id path and falls back
  // to the node, as for ttyS1.
  EXPECT_EQ(DescribeSerialPorts(devices, placeholders, com, settings),
            "Settings: /home/ola/.config/vendrix/maltor.ini\n"
            "\n" +
                machine.Dev("ttyACM0") + ": COM2 (set in the settings)\n" +
                "    USB 2341:0043 Arduino (www.arduino.cc), driver cdc_acm\n" +
                "    " + acmById + "\n" +
                "\n" +
                machine.Dev("ttyS1") + ": no COM number\n" +
                "    UART 16550A, driver serial\n" +
                "    To use it as COM1, add to [Hardware] in /home/ola/.config/vendrix/maltor.ini:\n" +
                "    COM1=" + machine.Dev("ttyS1") + "\n" +
                "\n" +
                machine.Dev("ttyS10") + ": COM11 (default)\n" +
                "    UART 16C950, driver serial8250\n" +
                "\n" +
                machine.Dev("ttyUSB0") + ": no COM number\n" +
                "    USB 0403:6001 FTDI FT232R USB UART, serial number A6008isP, driver ftdi_sio\n" +
                "    " + ftdiById + "\n" +
                "    To use it as COM3, add to [Hardware] in /home/ola/.config/vendrix/maltor.ini:\n" +
                "    COM3=" + ftdiById + "\n" +
                "\n" +
                dir.File("ttyCOLLECTOR") + ": COM7 (set in the settings), COM8 (set in the settings)\n" +
                "    pseudo-terminal " + pty.Slave() + "\n" +
                "\n" +
                dir.File("ttyUSB7") + ": COM9 (set in the settings)\n" +
                "    no such device\n" +
                "\n" +
                "2 ttyS ports without a UART chip not listed.\n");
}

TEST(DescribeSerialPorts, WithoutSettingsTheUsersOwnFileIsProposed) {
  const SettingsLookup none{"", {"/usr/bin/maltor.ini", "/home/ola/.config/vendrix/maltor.ini",
                                 "/etc/vendrix/maltor.ini"}};
  // Only name and node are filled in, so the text has no line for USB, UART or driver, and the
  // node serves as the proposed path. With no placeholders the closing count is missing too.
  SerialDevice adapter;
  adapter.name = "ttyUSB0";
  adapter.node = "/nonexistent/ttyUSB0";
  EXPECT_EQ(DescribeSerialPorts({adapter}, 0, {}, none),
            "Settings: none found (looked for /usr/bin/maltor.ini, /home/ola/.config/vendrix/maltor.ini, "
            "/etc/vendrix/maltor.ini)\n"
            "\n"
            "/nonexistent/ttyUSB0: no COM number\n"
            "    To use it as COM1, add to [Hardware] in /home/ola/.config/vendrix/maltor.ini:\n"
            "    COM1=/nonexistent/ttyUSB0\n");
  // An empty list with one placeholder: the ports are said to be missing, and the count uses the
  // singular "port".
  EXPECT_EQ(DescribeSerialPorts({}, 1, {}, none),
            "Settings: none found (looked for /usr/bin/maltor.ini, /home/ola/.config/vendrix/maltor.ini, "
            "/etc/vendrix/maltor.ini)\n"
            "\n"
            "No serial ports found.\n"
            "\n"
            "1 ttyS port without a UART chip not listed.\n");
}

// Keys that name a pseudo-terminal and a device that is gone, on a machine
// whose system lists no serial port: both keys shown, and the list said to
// be empty, not the ports.
TEST(DescribeSerialPorts, WithoutListedDevicesTheSettingsDevicesAreShownAndTheEmptyListSaid) {
  const Pty pty;
  ASSERT_FALSE(pty.Slave().empty());
  const SettingsLookup settings{"/srv/vendrix/maltor.ini", {"/srv/vendrix/maltor.ini"}};
  // Both devices have their number from the settings, so nothing is proposed. The closing sentence
  // differs from "No serial ports found.", which would contradict the blocks above it.
  EXPECT_EQ(DescribeSerialPorts({}, 0, {{1, pty.Slave()}, {2, "/nonexistent/ttyUSB0"}}, settings),
            "Settings: /srv/vendrix/maltor.ini\n"
            "\n" +
                pty.Slave() + ": COM1 (set in the settings)\n" +
                "    pseudo-terminal " + pty.Slave() + "\n" +
                "\n"
                "/nonexistent/ttyUSB0: COM2 (set in the settings)\n"
                "    no such device\n"
                "\n"
                "The system lists no serial port: only the settings' devices above.\n");
}

// This machine's own UART ports: every ttyS with a chip, by its default
// number; the placeholders counted.
TEST(ListSerialDevices, ThisMachinesTtyS) {
  // Counts the ports straight from sysfs, independently of ListSerialDevices(), to have something
  // to compare its result with.
  int withChip = 0, withoutChip = 0;
  std::error_code ec;
  // With ec given, a missing /sys/class/tty yields an empty loop instead of an exception, and both
  // counts stay 0.
  for (const fs::directory_entry& e : fs::directory_iterator("/sys/class/tty", ec)) {
    const std::string name = e.path().filename().string();
    if (name.compare(0, 4, "ttyS") != 0 || !fs::exists(e.path() / "device")) continue;
    std::ifstream type(e.path() / "type");
    // If the type file cannot be opened, t keeps -1 and the port counts as one with a chip; only a
    // 0 makes it a placeholder.
    int t = -1;
    type >> t;
    (t == 0 ? withoutChip : withChip)++;
  }
  int placeholders = -1;
  const std::vector<SerialDevice> devices = ListSerialDevices("/sys", "/dev", &placeholders);
  EXPECT_EQ(placeholders, withoutChip);
  int listed = 0;
  const SettingsLookup none{"", {"/maltor.ini"}};
  // No COM settings are passed, so no port can lose its default number to another device.
  const std::string text = DescribeSerialPorts(devices, placeholders, {}, none);
  for (const SerialDevice& d : devices) {
    if (d.name.compare(0, 4, "ttyS") != 0) continue;
    ++listed;
    EXPECT_EQ(d.node, "/dev/" + d.name);
    EXPECT_FALSE(d.uart.empty()) << d.name;
    EXPECT_FALSE(d.driver.empty()) << d.name;
    // ttyS0 is COM1, ttyS4 is COM5. The search text below includes the line's end, so the default
    // must be the only number given for the port.
    const int n = std::stoi(d.name.substr(4)) + 1;
    EXPECT_NE(text.find(d.node + ": COM" + std::to_string(n) + " (default)\n"), std::string::npos) << text;
  }
  EXPECT_EQ(listed, withChip);
  // Comes last so that the checks above have run even where the test is reported as skipped.
  if (withChip == 0) GTEST_SKIP() << "this machine has no UART port: only the placeholders were checked";
}

}  // namespace
