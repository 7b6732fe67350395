// Draws the secondary windows in a few states and saves the pictures as PNG files, so a change to
// the look is seen, not guessed. Usage: dialogs_gallery [folder] (default: ./gallery). Each window's
// pictures are drawn by a file of this folder.
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "dialogs/gallery/Gallery.h"

// Fontconfig keeps its caches until the process ends; the leak checker would call them leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("gallery");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "dialogs_gallery: cannot create %s\n", qPrintable(folder));
        return 1;
    }
    bool ok = true;
    ok &= DebuggerPictures(folder);
    if (!ok)
        std::fprintf(stderr, "dialogs_gallery: a picture could not be saved in %s\n", qPrintable(folder));
    return ok ? 0 : 1;
}
