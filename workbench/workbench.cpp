/*
 * Keeps the single shared workbench, built on the first call.
 */
#include "workbench/workbench.h"

namespace kalvar {

Workbench& workbench() {
    static Workbench instance;
    return instance;
}

} // namespace kalvar
