// Small readers of the controls' images, and the one QApplication of the test program.
#pragma once

#include <QApplication>
#include <QImage>
#include <QRect>

#include "controls/unitGraphics.h"
#include "tests/QtTestApp.h"

// The pixel as a 0x00BBGGRR value.
inline TColor PixelAt(const QImage& image, int x, int y) {
    QRgb rgb = image.pixel(x, y);
    return ColorFromRgb(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

// The smallest rectangle holding every pixel inside area that differs from background.
inline QRect BoundsOfNot(const QImage& image, const QRect& area, TColor background) {
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (PixelAt(image, x, y) != background) bounds |= QRect(x, y, 1, 1);
    return bounds;
}
