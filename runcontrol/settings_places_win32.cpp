#include "runcontrol/settings_places.h"

// An installed program's settings sit beside it: no other places.
SettingsPlaces SettingsPlacesOfThisProcess() { return {}; }
