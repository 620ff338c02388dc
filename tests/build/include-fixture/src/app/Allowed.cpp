// The application puts the layers together and may include any of them.
#include "companion/AdoptionStore.h"
#include "platform/linux/UserDefaults.h"
#include "platform/qt/QtLoop.h"

#include <QCoreApplication>
#include <unistd.h>

#ifdef __APPLE__
#endif
