// The whirlform program: what the system's loader and the runtime start-up
// would do (argv recorded, resources made known), then the shell.
#include "resources/resources.h"
#include "shell/shell.h"

// The GUI entry point: everything it is given is ignored, the shell reads the
// command line itself.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { SaverEntry(); }

int main(int argc, char** argv) {
  WfInitProcess(argc, argv);
  RegisterResources();
  return WinMain(GetModuleHandleA(NULL), NULL, SkipProgramName(GetCommandLineA()), SW_SHOWDEFAULT);
}
