// Settings given on the command line for one run: read once, applied after
// every LoadSettings of the saver window, never written to the registry.
#include <string.h>

#include "settings/settings.h"

SaverOverrideRecord SettingsOverrides = {0, {}};

void ResetSettingsOverrides(void) { SettingsOverrides = SaverOverrideRecord{0, {}}; }

// A given row's bit in SaverOverrideRecord.given is its index in SettingsTable.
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
  const SettingEntry* entry = FindSetting(word);
  if (entry == NULL || !entry->onCommandLine) return 1;
  if (entry->type == SettingNumber) {
    if (!ReadDecimal(value, entry->low, entry->high, SettingNumberField(&record->values, entry))) return 0;
  } else {
    size_t length = strlen(value);
    if (length == 0 || length >= MAX_PATH) return 0;
    memcpy(SettingTextField(&record->values, entry), value, length + 1);
  }
  record->given |= OverrideBit((int)(entry - SettingsTable));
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
  for (int i = 0; i < SettingsCount; i++) {
    const SettingEntry* entry = &SettingsTable[i];
    if (!(SettingsOverrides.given & OverrideBit(i))) continue;
    if (entry->type == SettingNumber) {
      *SettingNumberField(&SaverSettings, entry) = *SettingNumberField(&SettingsOverrides.values, entry);
      continue;
    }
    // The name brings its offset, as the picker's choice does.
    const CHAR* name = SettingTextField(&SettingsOverrides.values, entry);
    memcpy(SettingTextField(&SaverSettings, entry), name, MAX_PATH);
    const CHAR* slash = strrchr(name, '/');
    SaverSettings.textureFileOffset = slash ? (DWORD)(slash + 1 - name) : 0;
  }
}
