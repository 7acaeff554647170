// The text of "vendrix --ports" on POSIX, from its parts (ui/ports_posix.cpp).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "link/posix/serial_devices.h"
#include "runcontrol/settings_places.h"
#include "ui/language.h"

// devices as ListSerialDevices gives them, placeholders the ttyS ports it
// left out for want of a chip; comDevices the [Hardware] COMn keys of the
// settings file the lookup found. Every device is shown with the COM
// numbers that reach it; one that none reaches gets the maltor.ini line
// that makes it the first free COMn, with its by-id name (which survives
// replugging) when it has one. Mapped paths that are no listed device
// (pseudo-terminals, missing devices) are shown too; with no listed device
// the text says so.
std::string DescribeSerialPorts(const std::vector<SerialDevice>& devices, int placeholders,
                                const std::map<int, std::string>& comDevices,
                                const SettingsLookup& settings, Language language = Language::English);
