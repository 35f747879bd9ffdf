// The program's resources (language 1041, Japanese): the configuration
// dialog's template, the description string and the icon, kept as data.
#pragma once
#include <windows.h>
#include <win/resources.h>

// Resource ids
#define ConfigDialogResource 2003
#define DescriptionString 1
#define SaverIconResource 100

// Controls of the configuration dialog
#define ConfigShapeList 1001
#define ConfigTextureCheck 1002
#define ConfigTextureButton 1003
#define ConfigSizeTrackbar 1004
#define ConfigMoveCheck 1005
#define ConfigLightingCheck 1007
#define ConfigXAxisCheck 1008
#define ConfigYAxisCheck 1009
#define ConfigZAxisCheck 1010

extern const WfDialogTemplate ConfigDialogTemplate;
extern const CHAR DescriptionText[];
extern const WfIconImage SaverIconImages[2];  // 32 x 32 and 16 x 16, 16 colours

// Makes the resources known to the platform, as loading the program's file
// does elsewhere; the process entry calls it first. Calling it again is harmless.
void RegisterResources(void);
