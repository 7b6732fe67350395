// The borderless main window's close and minimise buttons: a picture of the frame's image list
// and the mouse's notices. The form chooses the picture; the button only shows it.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

// The frame's image list: 0 close, 1 close under the mouse, 2 close pressed, 3 close while the
// window is inactive, 4 minimise, 5 minimise under the mouse; size x size pixels each.
QImage FrameImageListImage(int index, QSize size);

class TFrameImage : public QWidget {
public:
    explicit TFrameImage(QWidget* parent);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int index);
    // A left press and its release on the button.
    std::function<void()> OnMouseDown, OnClick;
    std::function<void()> OnMouseEnter, OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int FImageIndex = 0;
};

// The form's two buttons are the same control; the form's handlers tell them apart.
using TcloseImage = TFrameImage;
using TMinImage = TFrameImage;
