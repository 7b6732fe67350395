// Small readers of the controls' images and of what they paint, and the one QApplication of the
// test program.
#pragma once

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QRect>
#include <QRegion>
#include <QWidget>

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

// The regions a widget is asked to paint, from the moment this is made.
class TPaintRegions : public QObject {
public:
    explicit TPaintRegions(QWidget& widget) { widget.installEventFilter(this); }
    QRegion Painted;

    // The smallest rectangle holding every pixel that differs between two pictures.
    static QRect Changed(const QImage& before, const QImage& after) {
        QRect changed;
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y)) changed |= QRect(x, y, 1, 1);
        return changed;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) Painted |= static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};
