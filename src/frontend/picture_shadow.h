#pragma once
// The soft shadow a frameless window casts under its picture: the picture's alpha, blurred
// and darkened. Window systems give no shadow to such windows, so the view draws it.

#include <QImage>

namespace ostrelle {

// A shadow image the size of `picture` (premultiplied ARGB, black with the blurred alpha).
// A null picture gives a null image.
QImage shadowFromAlpha(const QImage& picture);

}  // namespace ostrelle
