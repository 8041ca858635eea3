// Where a model's settings go and where they come back from: the settings
// library stores and reads by these answers, and consutool offers and shows
// a change by the same ones.
#ifndef DRAVN_MQCONTROL_SETTINGS_REACH_H
#define DRAVN_MQCONTROL_SETTINGS_REACH_H

// Whether the scanner answers a read of its settings memory; the two
// models that do not hand back zeros for every byte.
bool SettingsImageReadable(const char* model);

// The counters of the consumables record that are taken from the settings
// image, and whether a model's record takes them: one that does not keeps
// the value it starts with, which no read of the scanner gives.
enum class Counter { TotalAdf, Roller, Pick };
bool CounterReadFromImage(const char* model, Counter counter);

// The key of the package's settings file that moves a model's power-saving
// time onto the device's long-timer page, in mixed positions.
extern const char kPowerSavingKey[];
using XmlSettingReader = int(const char* model, const char* key, short defaultValue, const char* path);
// The model's "PowerSaving" setting; 0 without a reader.
int PowerSavingSettingOf(const char* model, XmlSettingReader* read);

enum class PowerSavingDecoding { None, D1, D2, D3, Zembl };

struct PowerSavingPlace {
  int writeAt;          // image byte the time is stored in; -1 none
  bool plainMinutes;    // that byte takes the minutes themselves
  bool modePage;        // read back from the device's long-timer page
  int readAt;           // image byte it is read back from (Zembl: 70-71); -1 none
  PowerSavingDecoding decoding;
};

// `mixed`: the model's "PowerSaving" setting is on.
PowerSavingPlace PowerSavingPlaceOf(const char* model, bool mixed);

// Whether a time set is read back at all, and whether it comes back from
// where it goes (a time stored where it is not read is not settable).
bool PowerSavingReadBack(const char* model, bool mixed);
bool PowerSavingSettable(const char* model, bool mixed);

// Whether the device's long-timer page is where the time lives: it is read
// back from there (mixed positions), or no byte of the settings memory takes
// it. Elsewhere the page is extra and the memory write carries the time.
bool PowerSavingOnPage(const char* model, bool mixed);
// Whether a mode select reaches the scanner: the Selko, Selko2 and Brenna
// families keep their timers elsewhere and are sent no page.
bool LongTimerPageSent(const char* model);

#endif
