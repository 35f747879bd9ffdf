#pragma once
#include <windows.h>

#include "shapes/shapes.h"

// ---- The settings record ----

// Ten fields, each named after its registry value; flags are on when nonzero.
// Their defaults, registry keys and ranges are in SettingsTable.
typedef struct SaverSettingsRecord {
  DWORD lighting;                  // "Lighting"
  LONG size;                       // "Size" (Object), the dialog offers 1 to 5
  DWORD style;                     // "Style" (Object), a ShapeKind
  DWORD moveable;                  // "Moveable" (Object)
  DWORD xAxis;                     // "X-AXIS" (Object)
  DWORD yAxis;                     // "Y-AXIS" (Object)
  DWORD zAxis;                     // "Z-AXIS" (Object)
  DWORD textureFlag;               // "TextureFlag" (Texture)
  DWORD textureFileOffset;         // "TextureFileOffset" (Texture): where the name after the last "/" starts
  CHAR textureFileName[MAX_PATH];  // "TextureFileName" (Texture), zero-terminated
} SaverSettingsRecord;

// The process-wide record. It holds the defaults from process start: lighting
// off, size 3, cube, travelling on, all three axes on, no texture.
extern SaverSettingsRecord SaverSettings;

// Under HKEY_CURRENT_USER, with the subkeys "Object" and "Texture".
extern const CHAR SettingsKeyPath[];

// ---- The table of settings ----

// One row a field, in the order they are stored: each key's values together,
// the key itself first. Load, Save, the defaults and the preview's setting
// words all go through it.
typedef enum SettingType {
  SettingNumber,  // a 32-bit number (REG_DWORD)
  SettingText     // the zero-terminated name (REG_SZ), a MAX_PATH field
} SettingType;

typedef struct SettingEntry {
  LPCSTR name;    // the registry value, also the preview's word
  LPCSTR subkey;  // under SettingsKeyPath; NULL for that key itself
  size_t field;   // offsetof the field in SaverSettingsRecord
  SettingType type;
  DWORD low, high;     // the numbers the dialog and the setting words take
  DWORD initial;       // the default
  BOOL onCommandLine;  // given as a setting word (and by the xscreensaver mode)
} SettingEntry;

extern const SettingEntry SettingsTable[];
extern const int SettingsCount;

// The row of a value's name (compared exactly), or NULL.
const SettingEntry* FindSetting(LPCSTR name);
// The field of a row in a record: a number's DWORD, the text's first byte.
DWORD* SettingNumberField(SaverSettingsRecord* record, const SettingEntry* entry);
CHAR* SettingTextField(SaverSettingsRecord* record, const SettingEntry* entry);
// A record holding every row's default, as SaverSettings does at process start.
SaverSettingsRecord DefaultSettings(void);

// ---- The store ----

// Fills SaverSettings from the registry; a value that is missing (or whose
// data does not fit its field) leaves its field as it was. Opening creates
// the keys that are missing.
void LoadSettings(void);
// Writes all ten fields. Returns 1 when every key was opened and every value
// written and stored in the file, 0 otherwise (the record is unaffected).
BOOL SaveSettings(void);
// What LoadSettings would make of the texture flag and name, read without
// creating keys or changing the record: TRUE when the flag is on.
BOOL PeekStoredTexture(CHAR name[MAX_PATH]);

// ---- Settings given on the preview's command line, for that run only ----

// Words "Name=value" after the preview's window handle, each naming a value of
// the record as the registry does ("Style=1", "Size=5", "X-AXIS=0",
// "TextureFileName=/pics/earth.bmp"). Numbers are decimal: "Style" 0 to 3,
// "Size" 1 to 5, the flags 0 or 1. They are applied over what LoadSettings
// read and never stored.
typedef struct SaverOverrideRecord {
  DWORD given;                 // OverrideBit(index) for each field given
  SaverSettingsRecord values;  // the given fields' values
} SaverOverrideRecord;

extern SaverOverrideRecord SettingsOverrides;

// Reads the setting words of a command tail into SettingsOverrides; words
// that name no setting are ignored, as they were before. Returns 0 when a
// setting word's value is not one the setting takes (nothing is kept then).
BOOL ReadSettingsOverrides(LPCSTR text);
// Forgets every override, as at process start.
void ResetSettingsOverrides(void);
// Puts the given fields into SaverSettings; "TextureFileName" also sets
// "TextureFileOffset" to where its name after the last "/" starts.
void ApplySettingsOverrides(void);

// ---- The configuration dialog ----

// Returns 1; the dialog's classes are the platform's standard ones.
BOOL RegisterConfigClasses(HINSTANCE instance);
// The procedure of dialog 2003: shows SaverSettings in the controls and, on
// OK, stores them (1 for WM_INITDIALOG and every WM_COMMAND, else 0).
INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Lets the user pick the texture bitmap (the dialog owns the open-file
// dialog); changes textureFileName and textureFileOffset when a file is picked.
void PickTextureFile(HWND dialog);
