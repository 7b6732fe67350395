#include "player/StyleIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPointer>

namespace {

class TStyleIconEngine : public QIconEngine {
public:
    TStyleIconEngine(QStyle* style, QStyle::StandardPixmap which) : FStyle(style), FWhich(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return Icon().pixmap(size, scale, mode, state);
    }
    // Views ask for the size as they lay an item out: a square standard icon fills the size asked,
    // and the drawing fits it in, so the answer needs no look-up until the icon is first drawn.
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return FLooked ? Icon().actualSize(size, mode, state) : size;
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Icon().availableSizes(mode, state);
    }
    QString iconName() override { return Icon().name(); }
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("TStyleIconEngine"); }
    QIconEngine* clone() const override { return new TStyleIconEngine(*this); }

private:
    const QIcon& Icon() {
        if (!FLooked) {
            // The style it was asked of, unless that one was replaced since.
            FIcon = (FStyle ? FStyle.data() : QApplication::style())->standardIcon(FWhich);
            FLooked = true;
        }
        return FIcon;
    }

    QPointer<QStyle> FStyle;
    QStyle::StandardPixmap FWhich;
    QIcon FIcon;
    bool FLooked = false;
};

} // namespace

QIcon StyleIcon(QStyle* style, QStyle::StandardPixmap which) {
    return QIcon(new TStyleIconEngine(style, which));
}
