// The configuration dialog (template 2003) and the texture file picker.
#include <commctrl.h>
#include <commdlg.h>
#include <stdio.h>
#include <string.h>

#include "saver.h"

static const CHAR MissingBitmapText[] = "正しいﾋﾞｯﾄﾏｯﾌﾟが選択されていません";
static const CHAR ErrorCaption[] = "エラー";
static const CHAR SaveFailedText[] = "設定を保存できませんでした";
static const CHAR PickerTitle[] = "ﾃｸｽﾁｬｰするﾋﾞｯﾄﾏｯﾌﾟの設定";
// Description and pattern, each ending in a zero byte; the literal's own
// terminating zero ends the list.
// The bitmap filter stays first (index 1); then every picture the loader reads.
static const CHAR PickerFilter[] =
    "ﾋﾞｯﾄﾏｯﾌﾟ ﾌｧｲﾙ (*.bmp)\0*.bmp\0"
    "画像ﾌｧｲﾙ (*.bmp;*.png;*.jpg;*.jpeg)\0*.bmp;*.png;*.jpg;*.jpeg\0";
static const CHAR PickerDefaultExtension[] = "bmp";

BOOL RegisterConfigClasses(HINSTANCE instance) {
  (void)instance;
  return 1;
}

static void ShowSettings(HWND dialog) {
  InitCommonControls();
  LoadSettings();
  CheckDlgButton(dialog, ConfigTextureCheck, SaverSettings.textureFlag);
  CheckDlgButton(dialog, ConfigMoveCheck, SaverSettings.moveable);
  CheckDlgButton(dialog, ConfigLightingCheck, SaverSettings.lighting);
  CheckDlgButton(dialog, ConfigXAxisCheck, SaverSettings.xAxis);
  CheckDlgButton(dialog, ConfigYAxisCheck, SaverSettings.yAxis);
  CheckDlgButton(dialog, ConfigZAxisCheck, SaverSettings.zAxis);
  EnableWindow(GetDlgItem(dialog, ConfigTextureButton), SaverSettings.textureFlag != 0);
  for (int i = 0; i < ShapeCount; i++)
    SendDlgItemMessageA(dialog, ConfigShapeList, CB_ADDSTRING, 0, (LPARAM)ShapeTable[i].dialogText);
  SendDlgItemMessageA(dialog, ConfigShapeList, CB_SETCURSEL, (WPARAM)SaverSettings.style, 0);
  const SettingEntry* size = FindSetting("Size");
  SendDlgItemMessageA(dialog, ConfigSizeTrackbar, TBM_SETRANGE, 1, MAKELONG(size->low, size->high));
  SendDlgItemMessageA(dialog, ConfigSizeTrackbar, TBM_SETPOS, 1, (LPARAM)SaverSettings.size);
}

// The box's second line names the file and the cause; the same line goes to
// stderr.
static void ShowSaveFailed(HWND dialog) {
  CHAR cause[MAX_PATH + 128];
  CHAR text[sizeof SaveFailedText + sizeof cause + 1];
  if (WfRegGetWriteFailure(cause, sizeof cause) == 0) {
    MessageBoxA(dialog, SaveFailedText, ErrorCaption, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  SaverReport("%s", cause);
  snprintf(text, sizeof text, "%s\n%s", SaveFailedText, cause);
  MessageBoxA(dialog, text, ErrorCaption, MB_OK | MB_ICONEXCLAMATION);
}

static void ConfirmSettings(HWND dialog) {
  if (IsDlgButtonChecked(dialog, ConfigTextureCheck)) {
    CHAR found[MAX_PATH];
    if (SearchPathA(NULL, SaverSettings.textureFileName, NULL, MAX_PATH, found, NULL) == 0) {
      MessageBoxA(dialog, MissingBitmapText, ErrorCaption, MB_OK | MB_ICONEXCLAMATION);
      return;
    }
  }
  SaverSettings.size = (LONG)SendDlgItemMessageA(dialog, ConfigSizeTrackbar, TBM_GETPOS, 0, 0);
  SaverSettings.style = (DWORD)SendDlgItemMessageA(dialog, ConfigShapeList, CB_GETCURSEL, 0, 0);
  SaverSettings.textureFlag = IsDlgButtonChecked(dialog, ConfigTextureCheck) ? 1 : 0;
  SaverSettings.moveable = IsDlgButtonChecked(dialog, ConfigMoveCheck) ? 1 : 0;
  SaverSettings.lighting = IsDlgButtonChecked(dialog, ConfigLightingCheck) ? 1 : 0;
  SaverSettings.xAxis = IsDlgButtonChecked(dialog, ConfigXAxisCheck) ? 1 : 0;
  SaverSettings.yAxis = IsDlgButtonChecked(dialog, ConfigYAxisCheck) ? 1 : 0;
  SaverSettings.zAxis = IsDlgButtonChecked(dialog, ConfigZAxisCheck) ? 1 : 0;
  if (!SaveSettings()) {
    // Ending as if saved would lose the choices without a word: the dialog
    // stays, so the user can try again or cancel.
    ShowSaveFailed(dialog);
    return;
  }
  EndDialog(dialog, 1);
}

static void TextureCheckChanged(HWND dialog) {
  UINT on = IsDlgButtonChecked(dialog, ConfigTextureCheck);
  EnableWindow(GetDlgItem(dialog, ConfigTextureButton), on != 0);
  if (!on) {
    SaverSettings.textureFileName[0] = 0;
    SaverSettings.textureFileOffset = 0;
  }
}

INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
    case WM_INITDIALOG: ShowSettings(dialog); return 1;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: ConfirmSettings(dialog); break;
        case IDCANCEL: EndDialog(dialog, 0); break;
        case ConfigTextureCheck: TextureCheckChanged(dialog); break;
        case ConfigTextureButton: PickTextureFile(dialog); break;
      }
      return 1;
  }
  return 0;
}

void PickTextureFile(HWND dialog) {
  CHAR file[MAX_PATH];
  CHAR folder[MAX_PATH];
  memset(file, 0, sizeof file);
  const CHAR* name = SaverSettings.textureFileName;
  size_t length = strnlen(name, MAX_PATH - 1);
  DWORD offset = SaverSettings.textureFileOffset;
  // Only the registry can pair a name with an offset beyond its end: such an
  // offset names nothing and counts as none.
  if (offset > length) offset = 0;
  if (offset != 0) {
    // The folder is the name cut short before the separator in front of the
    // file's own name; a file in the root keeps "/" as its folder.
    size_t cut = offset - 1;
    if (cut == 0) cut = 1;
    memcpy(folder, name, cut);
    folder[cut] = 0;
    memcpy(file, name + offset, length - offset);
    file[length - offset] = 0;
  } else {
    GetWindowsDirectoryA(folder, MAX_PATH);
    memcpy(file, name, length);
    file[length] = 0;
  }

  OPENFILENAMEA ofn;
  memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400;
  ofn.hwndOwner = dialog;
  ofn.hInstance = NULL;
  ofn.lpstrFilter = PickerFilter;
  ofn.lpstrCustomFilter = NULL;
  ofn.nMaxCustFilter = 0;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrFileTitle = NULL;
  ofn.nMaxFileTitle = 0;
  ofn.lpstrInitialDir = folder;
  ofn.lpstrTitle = PickerTitle;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  ofn.lpstrDefExt = PickerDefaultExtension;
  ofn.lCustData = 0;
  ofn.lpfnHook = NULL;
  ofn.lpTemplateName = NULL;
  if (GetOpenFileNameA(&ofn) == 1) {
    SaverSettings.textureFileOffset = ofn.nFileOffset;
    memcpy(SaverSettings.textureFileName, file, sizeof SaverSettings.textureFileName);
  }
}
