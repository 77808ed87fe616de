// A library for the file-version tests: with WITH_VERSION it exports the
// record 7.0.3.9.
#include "DesktopSystem.h"

#ifdef WITH_VERSION
NV_EXPORT_FILE_VERSION(7, 0, 3, 9);
#endif

extern "C" __attribute__((visibility("default"))) int NvVersionedLibraryProbe() {
    return 1;
}
