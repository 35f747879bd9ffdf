// Settings given on the command line for one run: read once, applied after
// every LoadSettings of the saver window, never written to the registry.
#include <string.h>

#include "settings/settings.h"

SaverOverrideRecord SettingsOverrides = {0, {}};

void ResetSettingsOverrides(void) { SettingsOverrides = SaverOverrideRecord{0, {}}; }

typedef struct NumberSetting {
  const CHAR* name;  // the registry value's name
  DWORD* (*field)(SaverSettingsRecord* r);
  DWORD low, high;
} NumberSetting;

static DWORD* LightingField(SaverSettingsRecord* r) { return &r->lighting; }
static DWORD* SizeField(SaverSettingsRecord* r) { return (DWORD*)&r->size; }
static DWORD* StyleField(SaverSettingsRecord* r) { return &r->style; }
static DWORD* MoveableField(SaverSettingsRecord* r) { return &r->moveable; }
static DWORD* XAxisField(SaverSettingsRecord* r) { return &r->xAxis; }
static DWORD* YAxisField(SaverSettingsRecord* r) { return &r->yAxis; }
static DWORD* ZAxisField(SaverSettingsRecord* r) { return &r->zAxis; }
static DWORD* TextureFlagField(SaverSettingsRecord* r) { return &r->textureFlag; }

// The ranges the configuration dialog can store.
static const NumberSetting NumberSettings[] = {
    {"Lighting", LightingField, 0, 1},       {"Size", SizeField, 1, 5},
    {"Style", StyleField, 0, ShapeCylinder}, {"Moveable", MoveableField, 0, 1},
    {"X-AXIS", XAxisField, 0, 1},            {"Y-AXIS", YAxisField, 0, 1},
    {"Z-AXIS", ZAxisField, 0, 1},            {"TextureFlag", TextureFlagField, 0, 1},
};
static const int NumberSettingCount = sizeof NumberSettings / sizeof NumberSettings[0];
static const int TextureNameBit = NumberSettingCount;  // the bit after the numbers'

static DWORD OverrideBit(int index) { return (DWORD)1 << index; }

// Decimal digits only, at most 10 of them, within low and high.
static BOOL ReadDecimal(const CHAR* text, DWORD low, DWORD high, DWORD* value) {
  size_t length = strlen(text);
  if (length == 0 || length > 10) return 0;
  unsigned long long v = 0;
  for (const CHAR* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (unsigned long long)(*p - '0');
  }
  if (v < low || v > high) return 0;
  *value = (DWORD)v;
  return 1;
}

// Copies the word at p into word: up to a blank, or between double quotes
// when it starts with one (an unclosed quote runs to the end); returns where
// the next word may start.
static LPCSTR CopyWord(LPCSTR p, CHAR* word) {
  size_t n = 0;
  BOOL quoted = *p == '"';
  if (quoted) p = CharNextA(p);
  while (*p != 0 && (quoted ? *p != '"' : (BYTE)*p > ' ')) {
    LPCSTR next = CharNextA(p);
    while (p < next) word[n++] = *p++;
  }
  if (quoted && *p == '"') p = CharNextA(p);
  word[n] = 0;
  return p;
}

// One word; 1 when it is no setting word or a valid one.
static BOOL ReadWord(CHAR* word, SaverOverrideRecord* record) {
  CHAR* equals = strchr(word, '=');
  if (equals == NULL) return 1;
  *equals = 0;
  const CHAR* value = equals + 1;
  for (int i = 0; i < NumberSettingCount; i++) {
    if (strcmp(word, NumberSettings[i].name) != 0) continue;
    if (!ReadDecimal(value, NumberSettings[i].low, NumberSettings[i].high, NumberSettings[i].field(&record->values)))
      return 0;
    record->given |= OverrideBit(i);
    return 1;
  }
  if (strcmp(word, "TextureFileName") == 0) {
    size_t length = strlen(value);
    if (length == 0 || length >= sizeof record->values.textureFileName) return 0;
    memcpy(record->values.textureFileName, value, length + 1);
    record->given |= OverrideBit(TextureNameBit);
  }
  return 1;
}

BOOL ReadSettingsOverrides(LPCSTR text) {
  SaverOverrideRecord record;
  memset(&record, 0, sizeof record);
  // No word is longer than the text it comes from.
  CHAR* word = (CHAR*)LocalAlloc(LMEM_FIXED, strlen(text) + 1);
  if (word == NULL) return 0;
  BOOL valid = 1;
  LPCSTR p = text;
  for (;;) {
    while (*p != 0 && (BYTE)*p <= ' ') p = CharNextA(p);
    if (*p == 0) break;
    p = CopyWord(p, word);
    if (!ReadWord(word, &record)) {
      valid = 0;
      break;
    }
  }
  LocalFree(word);
  if (valid) SettingsOverrides = record;
  return valid;
}

void ApplySettingsOverrides(void) {
  for (int i = 0; i < NumberSettingCount; i++)
    if (SettingsOverrides.given & OverrideBit(i))
      *NumberSettings[i].field(&SaverSettings) = *NumberSettings[i].field(&SettingsOverrides.values);
  if (SettingsOverrides.given & OverrideBit(TextureNameBit)) {
    const CHAR* name = SettingsOverrides.values.textureFileName;
    memcpy(SaverSettings.textureFileName, name, sizeof SaverSettings.textureFileName);
    const CHAR* slash = strrchr(name, '/');
    SaverSettings.textureFileOffset = slash ? (DWORD)(slash + 1 - name) : 0;
  }
}
