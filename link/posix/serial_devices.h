// The serial devices of a Linux machine, as sysfs describes them.
//
//   SerialDevice        what a user recognises a device by
//   ListSerialDevices   every tty with hardware behind it, in name order
#pragma once

#include <string>
#include <vector>

struct SerialDevice {
  std::string name;    // "ttyUSB0"
  std::string node;    // devRoot + "/ttyUSB0"
  std::string driver;  // "ftdi_sio", "cdc_acm", "serial8250", ...; empty when unknown
  std::string uart;    // a UART port's chip ("16550A"); empty for others
  // A USB device's identity (empty for other buses).
  std::string usbVendor, usbProduct;  // "0403", "6001"
  std::string manufacturer, product, serialNumber;
  // The stable names udev gives it under devRoot/serial/by-id, in name order.
  std::vector<std::string> byId;
};

// The ttys of sysRoot/class/tty that have a device behind them (not the
// virtual consoles, not pseudo-terminals), leaving out UART ports where no
// chip was found (ttyS placeholders); placeholders counts those when given.
// The roots are parameters for the tests' fake trees.
std::vector<SerialDevice> ListSerialDevices(const std::string& sysRoot = "/sys",
                                            const std::string& devRoot = "/dev",
                                            int* placeholders = nullptr);

// Orders "ttyS2" before "ttyS10": text, then the trailing number.
bool DeviceNameLess(const std::string& a, const std::string& b);
