// Draws the window's two pictures: the orange title banner (baseline JPEG, 899 x 399, sRGB
// profile embedded) and the close cross (PNG, 120 x 120, 8-bit RGBA, grey 149 on transparent).
// Usage: make_ui_pictures <output folder>; the results are committed under ui/.
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <cstdio>

namespace {

constexpr QRgb kTitleOrange = 0xFFFF911C;

QImage draw_banner() {
    QImage image(899, 399, QImage::Format_RGB32);
    image.fill(kTitleOrange);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // A low sun behind the boat.
    p.setBrush(QColor(0xFF, 0xA8, 0x48));
    p.drawEllipse(QPointF(449.5, 170), 118, 118);
    p.setBrush(QColor(0xFF, 0xB8, 0x66));
    p.drawEllipse(QPointF(449.5, 170), 84, 84);

    // The boat: a hull and one sail.
    QPainterPath hull;
    hull.moveTo(340, 236);
    hull.lineTo(560, 236);
    hull.quadTo(540, 276, 500, 280);
    hull.lineTo(398, 280);
    hull.quadTo(358, 276, 340, 236);
    p.setBrush(QColor(0xC9, 0x5F, 0x0E));
    p.drawPath(hull);
    p.fillRect(QRectF(446, 96, 6, 140), QColor(0xC9, 0x5F, 0x0E));
    QPainterPath sail;
    sail.moveTo(456, 104);
    sail.quadTo(524, 160, 536, 226);
    sail.lineTo(456, 226);
    sail.closeSubpath();
    p.setBrush(QColor(0xFF, 0xF1, 0xE0));
    p.drawPath(sail);
    QPainterPath jib;
    jib.moveTo(442, 128);
    jib.lineTo(442, 226);
    jib.lineTo(380, 226);
    jib.closeSubpath();
    p.setBrush(QColor(0xFF, 0xE0, 0xBC));
    p.drawPath(jib);

    // Three waves under it, kept to the middle so the corners stay the plain title colour.
    QPen wave(QColor(0xFF, 0xC2, 0x7A));
    wave.setWidthF(6);
    wave.setCapStyle(Qt::RoundCap);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        const double y = 300 + i * 22;
        const double left = 300 + i * 30, right = 599 - i * 30;
        QPainterPath path;
        path.moveTo(left, y);
        for (double x = left; x < right; x += 50)
            path.cubicTo(x + 12, y - 10, x + 38, y + 10, x + 50, y);
        p.setPen(wave);
        p.drawPath(path);
    }
    p.end();
    image.setColorSpace(QColorSpace::SRgb);
    return image;
}

QImage draw_cross() {
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(149, 149, 149));
    pen.setWidthF(12);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(18, 18), QPointF(102, 102));
    p.drawLine(QPointF(102, 18), QPointF(18, 102));
    p.end();
    // Antialiasing may round the colour of edge pixels: keep the grey exact, only alpha varies.
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qAlpha(line[x]) == 0 ? 0 : qRgba(149, 149, 149, qAlpha(line[x]));
    }
    return image;
}

bool write(const QImage& image, const QString& path, const char* format, int quality) {
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    writer.setOptimizedWrite(false);
    writer.setProgressiveScanWrite(false);
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ui_pictures <output folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const bool ok = write(draw_banner(), dir + QStringLiteral("/banner.jpg"), "jpeg", 90) &&
                    write(draw_cross(), dir + QStringLiteral("/close.png"), "png", -1);
    return ok ? 0 : 1;
}
