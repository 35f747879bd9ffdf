// The settings record and its store under HKEY_CURRENT_USER.
#include "settings/settings.h"

#include <string.h>

#include <stddef.h>

// A row keeps a byte offset, not a pointer, so the same row can address its field in any record:
// the shared SaverSettings or the local one that DefaultSettings fills.
#define SETTING_FIELD(name) offsetof(SaverSettingsRecord, name)

// Stored in this order: "Lighting" in the key itself, then the "Object" values,
// then the "Texture" ones.
const SettingEntry SettingsTable[] = {
    {"Lighting", NULL, SETTING_FIELD(lighting), SettingNumber, 0, 1, 0, TRUE},
    {"Size", "Object", SETTING_FIELD(size), SettingNumber, 1, 5, 3, TRUE},
    {"Style", "Object", SETTING_FIELD(style), SettingNumber, 0, ShapeCount - 1, ShapeCube, TRUE},
    {"Moveable", "Object", SETTING_FIELD(moveable), SettingNumber, 0, 1, 1, TRUE},
    {"X-AXIS", "Object", SETTING_FIELD(xAxis), SettingNumber, 0, 1, 1, TRUE},
    {"Y-AXIS", "Object", SETTING_FIELD(yAxis), SettingNumber, 0, 1, 1, TRUE},
    {"Z-AXIS", "Object", SETTING_FIELD(zAxis), SettingNumber, 0, 1, 1, TRUE},
    {"TextureFlag", "Texture", SETTING_FIELD(textureFlag), SettingNumber, 0, 1, 0, TRUE},
    // Follows the name: never given on its own.
    {"TextureFileOffset", "Texture", SETTING_FIELD(textureFileOffset), SettingNumber, 0, MAX_PATH - 1, 0, FALSE},
    {"TextureFileName", "Texture", SETTING_FIELD(textureFileName), SettingText, 0, 0, 0, TRUE},
};
const int SettingsCount = sizeof SettingsTable / sizeof SettingsTable[0];

#undef SETTING_FIELD

const SettingEntry* FindSetting(LPCSTR name) {
  for (int i = 0; i < SettingsCount; i++)
    if (strcmp(SettingsTable[i].name, name) == 0) return &SettingsTable[i];
  return NULL;
}

// The offset counts bytes, hence the step through BYTE* before the cast. Meant for SettingNumber
// rows: the text row would yield its first four characters as a number.
DWORD* SettingNumberField(SaverSettingsRecord* record, const SettingEntry* entry) {
  return (DWORD*)((BYTE*)record + entry->field);
}

CHAR* SettingTextField(SaverSettingsRecord* record, const SettingEntry* entry) { return (CHAR*)record + entry->field; }

SaverSettingsRecord DefaultSettings(void) {
  SaverSettingsRecord record;
  memset(&record, 0, sizeof record);  // the text's default is the empty name
  for (int i = 0; i < SettingsCount; i++)
    if (SettingsTable[i].type == SettingNumber)
      *SettingNumberField(&record, &SettingsTable[i]) = SettingsTable[i].initial;
  return record;
}

// Computed by a call during static initialization, so another file's static initializer should not
// rely on it: the order between files is unspecified.
SaverSettingsRecord SaverSettings = DefaultSettings();

const CHAR SettingsKeyPath[] = "Software\\Zorvik\\Screen Saver.Whirlform";

// A number is taken only when its data is exactly 4 bytes: shorter data would
// fill the field partly, longer data does not fit.
static void ReadNumber(HKEY key, LPCSTR name, void* field) {
  DWORD value = 0;
  // Goes in as the room available and comes back as the bytes stored, which the test below
  // compares. The value's type is not asked for, so any 4-byte data counts, and the row's low and
  // high are not applied here.
  DWORD size = sizeof value;
  if (RegQueryValueExA(key, name, NULL, NULL, (LPBYTE)&value, &size) == ERROR_SUCCESS && size == sizeof value) {
    memcpy(field, &value, sizeof value);
  }
}

// The name is taken only when it fits the field with its terminating zero;
// data stored without one is terminated after its last byte.
static void ReadTextureName(HKEY key, LPCSTR value, CHAR field[MAX_PATH]) {
  CHAR name[MAX_PATH];
  DWORD size = sizeof name;
  // Data longer than the buffer fails here too, before the field has been touched.
  if (RegQueryValueExA(key, value, NULL, NULL, (LPBYTE)name, &size) != ERROR_SUCCESS) return;
  // Searches only the bytes the query delivered; the rest of the buffer is uninitialized.
  const CHAR* end = (const CHAR*)memchr(name, 0, size);
  if (!end && size >= sizeof name) return;
  // "earth" stored as 5 bytes without a zero gives length 5; stored as 6 bytes with one, it also
  // gives 5. Empty data gives 0 and so an empty name.
  size_t length = end ? (size_t)(end - name) : size;
  memcpy(field, name, length);
  // Length is at most MAX_PATH - 1 here, so at least one zero is written, and nothing of a longer
  // earlier name stays behind.
  memset(field + length, 0, MAX_PATH - length);
}

static BOOL WriteNumber(HKEY key, LPCSTR name, const void* field) {
  return RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)field, 4) == ERROR_SUCCESS;
}

// Creating and opening both count as success, so the disposition is dropped. After TRUE the caller
// owns the key and must close it.
static BOOL OpenSettingsKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* key) {
  DWORD disposition;
  return RegCreateKeyExA(parent, name, 0, NULL, REG_OPTION_NON_VOLATILE, access, NULL, key, &disposition) ==
         ERROR_SUCCESS;
}

// The rows from first up to the first of another subkey.
static int SubkeyEnd(int first) {
  // With the present table, 0 gives 1 (Lighting), 1 gives 7 (Object) and 7 gives 10 (Texture). A
  // row without a subkey forms a group alone, as the NULL tests stop before strcmp. The result is
  // above first, so the callers' loops advance. Rows of one subkey must stay adjacent, or its key
  // is opened more than once.
  int end = first + 1;
  while (end < SettingsCount && SettingsTable[end].subkey != NULL && SettingsTable[first].subkey != NULL &&
         strcmp(SettingsTable[end].subkey, SettingsTable[first].subkey) == 0)
    end++;
  return end;
}

static void ReadSetting(HKEY key, const SettingEntry* entry) {
  if (entry->type == SettingText)
    ReadTextureName(key, entry->name, SettingTextField(&SaverSettings, entry));
  else
    ReadNumber(key, entry->name, SettingNumberField(&SaverSettings, entry));
}

void LoadSettings(void) {
  HKEY key;
  HKEY sub;
  if (!OpenSettingsKey(HKEY_CURRENT_USER, SettingsKeyPath, KEY_READ, &key)) return;
  // One pass a group, so each subkey is opened once for all its values. One that cannot be opened
  // is skipped and the later groups are still read.
  for (int first = 0, end; first < SettingsCount; first = end) {
    end = SubkeyEnd(first);
    if (SettingsTable[first].subkey == NULL) {
      for (int i = first; i < end; i++) ReadSetting(key, &SettingsTable[i]);
    } else if (OpenSettingsKey(key, SettingsTable[first].subkey, KEY_READ, &sub)) {
      for (int i = first; i < end; i++) ReadSetting(sub, &SettingsTable[i]);
      RegCloseKey(sub);
    }
  }
  RegCloseKey(key);
}

BOOL PeekStoredTexture(CHAR name[MAX_PATH]) {
  HKEY key;
  // Flag and name start from the current record, so a value missing from the "Texture" key keeps
  // what the record holds.
  DWORD flag = SaverSettings.textureFlag;
  memcpy(name, SaverSettings.textureFileName, MAX_PATH);
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  HKEY sub;
  if (RegOpenKeyExA(key, "Texture", 0, KEY_READ, &sub) == ERROR_SUCCESS) {
    ReadNumber(sub, "TextureFlag", &flag);
    ReadTextureName(sub, "TextureFileName", name);
    RegCloseKey(sub);
  }
  RegCloseKey(key);
  return flag != 0;
}

static BOOL WriteSetting(HKEY key, const SettingEntry* entry) {
  if (entry->type == SettingNumber) return WriteNumber(key, entry->name, SettingNumberField(&SaverSettings, entry));
  // Never reads past the field, even were it left without its zero.
  const CHAR* field = SettingTextField(&SaverSettings, entry);
  CHAR name[MAX_PATH];
  // Stops at MAX_PATH - 1 characters, which leaves room for the zero added below.
  size_t length = strnlen(field, sizeof name - 1);
  memcpy(name, field, length);
  name[length] = 0;
  // The size of a REG_SZ value includes its zero: "earth" is written as 6 bytes, an empty name as
  // 1.
  return RegSetValueExA(key, entry->name, 0, REG_SZ, (const BYTE*)name, (DWORD)(length + 1)) == ERROR_SUCCESS;
}

BOOL SaveSettings(void) {
  HKEY key;
  HKEY sub;
  BOOL stored = TRUE;
  if (!OpenSettingsKey(HKEY_CURRENT_USER, SettingsKeyPath, KEY_WRITE, &key)) return FALSE;
  for (int first = 0, end; first < SettingsCount; first = end) {
    end = SubkeyEnd(first);
    if (SettingsTable[first].subkey == NULL) {
      // The &= does not short-circuit: after one failure the remaining values are still written,
      // and the result stays 0.
      for (int i = first; i < end; i++) stored &= WriteSetting(key, &SettingsTable[i]);
    } else if (OpenSettingsKey(key, SettingsTable[first].subkey, KEY_WRITE, &sub)) {
      for (int i = first; i < end; i++) stored &= WriteSetting(sub, &SettingsTable[i]);
      stored &= RegCloseKey(sub) == ERROR_SUCCESS;
    } else {
      stored = FALSE;
    }
  }
  stored &= RegCloseKey(key) == ERROR_SUCCESS;
  return stored;
}
