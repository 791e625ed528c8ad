/*
 * Registers the program's compiled-in pictures with Qt once per process, however many dialogs call
 * it.
 */
#include "Resources.h"

#include <QtCore/qglobal.h>

#include <mutex>

void InitTelvaneResources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(Telvane); });
}
