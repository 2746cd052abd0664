// SPDX-License-Identifier: MIT
/* Module entry of ruvedaz.dll. The library keeps no state, so loading and
 * unloading have nothing to set up or tear down; FALSE on process attach
 * would make LoadLibrary fail. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
