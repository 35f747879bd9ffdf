// The settings record and its store under HKEY_CURRENT_USER.
#include "settings/settings.h"

#include <string.h>

// The initialisers are positional and must follow the field order of SaverSettingsRecord. These
// values remain in force wherever the registry has no usable value, which is how a first run gets
// its settings.
SaverSettingsRecord SaverSettings = {
    0,          // lighting off
    3,          // size
    ShapeCube,  // style
    1,          // moveable
    1, 1, 1,    // all three axes
    0,          // no texture
    0,
    "",
};

// Lighting sits directly under this key and the other values in its two subkeys. With a different
// path, settings already stored would no longer be found.
const CHAR SettingsKeyPath[] = "Software\\Zorvik\\Screen Saver.Whirlform";

// A number is taken only when its data is exactly 4 bytes: shorter data would
// fill the field partly, longer data does not fit.
static void ReadNumber(HKEY key, LPCSTR name, void* field) {
  DWORD value = 0;
  DWORD size = sizeof value;
  // On input size is the room available, on output the bytes found, hence the second test. The
  // value's type is not asked for, so any type holding 4 bytes is accepted.
  if (RegQueryValueExA(key, name, NULL, NULL, (LPBYTE)&value, &size) == ERROR_SUCCESS && size == sizeof value) {
    memcpy(field, &value, sizeof value);
  }
}

// The name is taken only when it fits the field with its terminating zero;
// data stored without one is terminated after its last byte.
static void ReadTextureName(HKEY key, CHAR field[MAX_PATH]) {
  CHAR name[MAX_PATH];
  DWORD size = sizeof name;
  if (RegQueryValueExA(key, "TextureFileName", NULL, NULL, (LPBYTE)name, &size) != ERROR_SUCCESS) return;
  // The search stops at size because the bytes after the stored data are uninitialised.
  const CHAR* end = (const CHAR*)memchr(name, 0, size);
  // With MAX_PATH at 260, 259 bytes without a zero still leave room for one, while 260 do not and
  // the old name stays.
  if (!end && size >= sizeof name) return;
  size_t length = end ? (size_t)(end - name) : size;
  memcpy(field, name, length);
  // Clearing the rest supplies the terminating zero and removes remains of a longer earlier name.
  // Empty data gives length 0 and so an empty name.
  memset(field + length, 0, MAX_PATH - length);
}

static BOOL WriteNumber(HKEY key, LPCSTR name, const void* field) {
  return RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)field, 4) == ERROR_SUCCESS;
}

// Opens the key or creates it if missing, even when asked for read access. On success the caller
// owns the key and must close it.
static BOOL OpenSettingsKey(HKEY parent, LPCSTR name, REGSAM access, HKEY* key) {
  DWORD disposition;
  return RegCreateKeyExA(parent, name, 0, NULL, REG_OPTION_NON_VOLATILE, access, NULL, key, &disposition) ==
         ERROR_SUCCESS;
}

void LoadSettings(void) {
  HKEY key;
  HKEY sub;
  if (!OpenSettingsKey(HKEY_CURRENT_USER, SettingsKeyPath, KEY_READ, &key)) return;
  ReadNumber(key, "Lighting", &SaverSettings.lighting);
  // The subkeys are handled independently: if one cannot be opened, its fields keep their values
  // and the other is still read.
  if (OpenSettingsKey(key, "Object", KEY_READ, &sub)) {
    ReadNumber(sub, "Size", &SaverSettings.size);
    ReadNumber(sub, "Style", &SaverSettings.style);
    ReadNumber(sub, "Moveable", &SaverSettings.moveable);
    ReadNumber(sub, "X-AXIS", &SaverSettings.xAxis);
    ReadNumber(sub, "Y-AXIS", &SaverSettings.yAxis);
    ReadNumber(sub, "Z-AXIS", &SaverSettings.zAxis);
    RegCloseKey(sub);
  }
  if (OpenSettingsKey(key, "Texture", KEY_READ, &sub)) {
    ReadNumber(sub, "TextureFlag", &SaverSettings.textureFlag);
    // Offset and name are separate values and may disagree, so PickTextureFile checks the offset
    // against the name's length before using it.
    ReadNumber(sub, "TextureFileOffset", &SaverSettings.textureFileOffset);
    ReadTextureName(sub, SaverSettings.textureFileName);
    RegCloseKey(sub);
  }
  RegCloseKey(key);
}

BOOL PeekStoredTexture(CHAR name[MAX_PATH]) {
  HKEY key;
  DWORD flag = SaverSettings.textureFlag;
  // Starting from the record's flag and name gives the same fallback as LoadSettings when a stored
  // value is missing or does not fit.
  memcpy(name, SaverSettings.textureFileName, MAX_PATH);
  // Opening instead of creating keeps this a pure read of the registry.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  HKEY sub;
  if (RegOpenKeyExA(key, "Texture", 0, KEY_READ, &sub) == ERROR_SUCCESS) {
    ReadNumber(sub, "TextureFlag", &flag);
    ReadTextureName(sub, name);
    RegCloseKey(sub);
  }
  RegCloseKey(key);
  return flag != 0;
}

BOOL SaveSettings(void) {
  HKEY key;
  HKEY sub;
  BOOL stored = TRUE;
  if (!OpenSettingsKey(HKEY_CURRENT_USER, SettingsKeyPath, KEY_WRITE, &key)) return FALSE;
  // The &= does not short-circuit, so a failed write does not stop the later ones. It relies on
  // both sides being exactly 0 or 1, which the comparisons guarantee.
  stored &= WriteNumber(key, "Lighting", &SaverSettings.lighting);
  if (OpenSettingsKey(key, "Object", KEY_WRITE, &sub)) {
    stored &= WriteNumber(sub, "Size", &SaverSettings.size);
    stored &= WriteNumber(sub, "Style", &SaverSettings.style);
    stored &= WriteNumber(sub, "Moveable", &SaverSettings.moveable);
    stored &= WriteNumber(sub, "X-AXIS", &SaverSettings.xAxis);
    stored &= WriteNumber(sub, "Y-AXIS", &SaverSettings.yAxis);
    stored &= WriteNumber(sub, "Z-AXIS", &SaverSettings.zAxis);
    // A failure reported on closing counts as a failed save too.
    stored &= RegCloseKey(sub) == ERROR_SUCCESS;
  } else {
    stored = FALSE;
  }
  if (OpenSettingsKey(key, "Texture", KEY_WRITE, &sub)) {
    // Never reads past the field, even were it left without its zero.
    CHAR name[MAX_PATH];
    size_t length = strnlen(SaverSettings.textureFileName, sizeof name - 1);
    memcpy(name, SaverSettings.textureFileName, length);
    name[length] = 0;
    stored &= WriteNumber(sub, "TextureFlag", &SaverSettings.textureFlag);
    stored &= WriteNumber(sub, "TextureFileOffset", &SaverSettings.textureFileOffset);
    // The size of a REG_SZ value includes its terminating zero: "/a.bmp" has 6 characters and is
    // written as 7 bytes.
    stored &= RegSetValueExA(sub, "TextureFileName", 0, REG_SZ, (const BYTE*)name, (DWORD)(length + 1)) ==
              ERROR_SUCCESS;
    stored &= RegCloseKey(sub) == ERROR_SUCCESS;
  } else {
    stored = FALSE;
  }
  stored &= RegCloseKey(key) == ERROR_SUCCESS;
  return stored;
}
