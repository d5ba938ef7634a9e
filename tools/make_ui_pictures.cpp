// Draws the window's two pictures: the orange title banner (baseline JPEG, 899 x 399, sRGB
// profile embedded) and the close cross (PNG, 120 x 120, 8-bit RGBA, grey 149 on transparent);
// and the program's icon (icon resource 1 of VorpaSetup.exe, the window's and the taskbar's
// icon): the banner's boat on the title orange, as a Windows .ico of 32-bit images in the sizes
// Windows asks for.
// Usage: make_ui_pictures <picture folder> <icon file>; the results are committed, the pictures
// under ui/, the icon as src/windows/vorpa_setup.ico.
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QFile>
#include <QString>
#include <QtEndian>
#include <cstdio>
#include <vector>

namespace {

constexpr QRgb kTitleOrange = 0xFFFF911C;

// The boat of the banner and of the icon, where the picture puts it: a hull, a sail aft of the
// mast and a jib before it, each filled in its own colour.
struct Boat {
    // The hull: the deck line from bow to stern, then the stern's curve (through its bend) down to
    // the keel, the keel back, and the bow's curve up to the deck.
    QPointF bow, stern, stern_bend, keel_aft, keel_fore, bow_bend;
    // The sail: from its head, the leech's curve (through its bend) down to the clew, then the
    // foot back to the mast.
    QPointF sail_head, leech_bend, clew;
    // The jib: from its head down the mast to its foot, then forward to the tack.
    QPointF jib_head, tack;
};

void draw_boat(QPainter& p, const Boat& boat) {
    QPainterPath hull;
    hull.moveTo(boat.bow);
    hull.lineTo(boat.stern);
    hull.quadTo(boat.stern_bend, boat.keel_aft);
    hull.lineTo(boat.keel_fore);
    hull.quadTo(boat.bow_bend, boat.bow);
    p.setBrush(QColor(0xC9, 0x5F, 0x0E));
    p.drawPath(hull);
    QPainterPath sail;
    sail.moveTo(boat.sail_head);
    sail.quadTo(boat.leech_bend, boat.clew);
    sail.lineTo(boat.sail_head.x(), boat.clew.y());
    sail.closeSubpath();
    p.setBrush(QColor(0xFF, 0xF1, 0xE0));
    p.drawPath(sail);
    QPainterPath jib;
    jib.moveTo(boat.jib_head);
    jib.lineTo(boat.jib_head.x(), boat.tack.y());
    jib.lineTo(boat.tack);
    jib.closeSubpath();
    p.setBrush(QColor(0xFF, 0xE0, 0xBC));
    p.drawPath(jib);
}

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

    // The boat, with its mast.
    p.fillRect(QRectF(446, 96, 6, 140), QColor(0xC9, 0x5F, 0x0E));
    draw_boat(p, {.bow = {340, 236}, .stern = {560, 236}, .stern_bend = {540, 276}, .keel_aft = {500, 280},
                  .keel_fore = {398, 280}, .bow_bend = {358, 276}, .sail_head = {456, 104}, .leech_bend = {524, 160},
                  .clew = {536, 226}, .jib_head = {442, 128}, .tack = {380, 226}});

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

// The icon at one size: a rounded square in the title orange holding the banner's boat.
QImage draw_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.scale(size / 64.0, size / 64.0);
    p.setBrush(QColor::fromRgb(kTitleOrange));
    p.drawRoundedRect(QRectF(0, 0, 64, 64), 12, 12);
    draw_boat(p, {.bow = {8, 46}, .stern = {56, 46}, .stern_bend = {51, 56}, .keel_aft = {42, 57}, .keel_fore = {22, 57},
                  .bow_bend = {13, 56}, .sail_head = {34, 8}, .leech_bend = {50, 24}, .clew = {53, 42}, .jib_head = {29, 14},
                  .tack = {13, 42}});
    p.end();
    return image;
}

void put16(std::vector<char>& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.insert(out.end(), bytes, bytes + 2);
}

void put32(std::vector<char>& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.insert(out.end(), bytes, bytes + 4);
}

// A .ico file: the directory, then per image a BITMAPINFOHEADER (height doubled for the mask),
// the 32-bit BGRA pixels bottom-up and the 1-bit AND mask (set where fully transparent).
bool write_icon(const std::vector<QImage>& images, const QString& path) {
    std::vector<char> out;
    put16(out, 0);
    put16(out, 1);  // an icon
    put16(out, quint16(images.size()));
    std::vector<std::vector<char>> bodies;
    for (const QImage& image : images) {
        const int w = image.width(), h = image.height();
        const int mask_stride = ((w + 31) / 32) * 4;
        std::vector<char> body;
        put32(body, 40);
        put32(body, quint32(w));
        put32(body, quint32(2 * h));
        put16(body, 1);
        put16(body, 32);
        put32(body, 0);  // BI_RGB
        put32(body, quint32(w * h * 4 + mask_stride * h));
        for (int i = 0; i < 4; ++i)
            put32(body, 0);
        for (int y = h - 1; y >= 0; --y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                put32(body, line[x]);  // 0xAARRGGBB little-endian is B, G, R, A
        }
        for (int y = h - 1; y >= 0; --y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            std::vector<char> row(std::size_t(mask_stride), 0);
            for (int x = 0; x < w; ++x)
                if (qAlpha(line[x]) == 0)
                    row[std::size_t(x / 8)] = char(row[std::size_t(x / 8)] | (0x80 >> (x % 8)));
            body.insert(body.end(), row.begin(), row.end());
        }
        bodies.push_back(std::move(body));
    }
    quint32 offset = quint32(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        out.push_back(char(size >= 256 ? 0 : size));
        out.push_back(char(size >= 256 ? 0 : size));
        out.push_back(0);  // no palette
        out.push_back(0);
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, quint32(bodies[i].size()));
        put32(out, offset);
        offset += quint32(bodies[i].size());
    }
    for (const auto& body : bodies)
        out.insert(out.end(), body.begin(), body.end());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out.data(), qint64(out.size())) != qint64(out.size())) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_ui_pictures <picture folder> <icon file>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // The small window icon, the taskbar's at 100 to 200 per cent scaling, and larger views.
    std::vector<QImage> icons;
    for (int size : {16, 20, 24, 32, 40, 48, 64})
        icons.push_back(draw_icon(size));
    const bool ok = write(draw_banner(), dir + QStringLiteral("/banner.jpg"), "jpeg", 90) &&
                    write(draw_cross(), dir + QStringLiteral("/close.png"), "png", -1) &&
                    write_icon(icons, QString::fromLocal8Bit(argv[2]));
    return ok ? 0 : 1;
}
