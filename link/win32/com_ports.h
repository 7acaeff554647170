// The COM ports a Windows system has.
//
//   ComPort        a COM name and the device it stands for
//   ListComPorts   the serial ports the system registered, and every COMn
//                  name its device namespace holds, in number order
#pragma once

#include <string>
#include <vector>

struct ComPort {
  std::string name;    // "COM3"
  std::string device;  // what the name stands for ("\Device\Serial2"); may be empty
};

std::vector<ComPort> ListComPorts();
