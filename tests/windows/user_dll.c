// SPDX-License-Identifier: MIT
/* A user's own DLL that links the static library and exports one function
 * of its own; its export table must name that function and nothing else. */
#include "ruvedaz.h"

__declspec(dllexport) int32_t userDllCheck(void);

__declspec(dllexport) int32_t userDllCheck(void) {
    static const uint8_t text[] = "{\"a\":\"1\",\"c\":";
    return QX_checkChkValue(text, (int32_t)sizeof text - 1, 12755);
}
