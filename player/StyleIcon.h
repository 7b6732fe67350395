// A style's standard icon that is looked up when it is first drawn: the lookup reads the icon
// theme and the style's image files, work that a start need not wait for.
#pragma once

#include <QIcon>
#include <QStyle>

QIcon StyleIcon(QStyle* style, QStyle::StandardPixmap which);
