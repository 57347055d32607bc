// Draws the application's images (logos, icons, button faces) into the folder given as first
// argument and, when a second is given, the desktop icon in the hicolor theme's sizes under it
// (hicolor/<n>x<n>/apps/torvela.png). Run through make-images.sh; the outputs are committed.
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The palette shared by all the drawings; changing a value here recolours every image that uses
// it.
const QColor kBlue(0x29, 0x8A, 0xF6);
const QColor kNavy(0x1D, 0x3A, 0x6B);
const QColor kOrange(0xF5, 0xA6, 0x23);
const QColor kMuted(0x9E, 0x9E, 0x9E);
const QColor kGreen(0x25, 0xB8, 0x5A);

using Drawing = std::function<void(QPainter&, double)>; // painter and scale (1.0 = 64 units)

// The fill is required: a new QImage holds uninitialised memory, which would show through wherever
// nothing is drawn.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Render hints belong to the painter and not to the image, so each drawing function calls this
// right after opening its own painter.
void begin(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The brand mark in a 64-unit square: a rounded tile with a house whose door is a "T".
void drawMark(QPainter& p, double s, bool accent) {
    // Saving and restoring keeps the scale, pen and brush from leaking to the caller. The scale is
    // applied on top of the caller's transform, which is how logo() can move the mark first.
    p.save();
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    QPainterPath house;
    // Starts at the roof's peak and runs clockwise: the eaves reach x = 12 and 52, the walls stand
    // at 17 and 47, and closing the path draws the left slope. The shape is symmetric about x =
    // 32.
    house.moveTo(32, 12);
    house.lineTo(52, 29);
    house.lineTo(47, 29);
    house.lineTo(47, 51);
    house.lineTo(17, 51);
    house.lineTo(17, 29);
    house.lineTo(12, 29);
    house.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(house);
    p.setBrush(accent ? kOrange : kNavy);
    p.drawRect(QRectF(24, 31, 16, 5));   // the T's bar
    // Centred like the bar (29.5 plus half of 5 is 32) and ending at y = 51, the base line of the
    // house, so a change to the walls has to be followed here.
    p.drawRect(QRectF(29.5, 31, 5, 20)); // its stem, the door
    if (accent) {
        p.setBrush(kOrange);
        p.drawEllipse(QPointF(50, 14), 7, 7);
    }
    p.restore();
}

// The size is cut to whole pixels. If the named family is not installed Qt substitutes another, so
// the text in the images depends on the fonts of the machine that draws them.
QFont wordFont(double pixelSize, bool demi = true) {
    QFont font(QStringLiteral("URW Gothic"));
    font.setPixelSize(static_cast<int>(pixelSize));
    font.setWeight(demi ? QFont::DemiBold : QFont::Normal);
    return font;
}

QFont plainFont(double pixelSize, bool bold) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(static_cast<int>(pixelSize));
    font.setBold(bold);
    return font;
}

// Reports a failure and returns false instead of stopping, so the caller can go on with the
// remaining images.
bool save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// An ICO file whose entries are PNG images of the given sizes.
bool saveIco(const std::function<QImage(int)>& draw, const std::vector<int>& sizes, const QString& path) {
    // All images are encoded before anything is written, because the directory at the front of the
    // file states each one's length and position.
    std::vector<QByteArray> pngs;
    for (int size : sizes) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        draw(size).save(&buffer, "PNG");
        pngs.push_back(bytes);
    }
    QByteArray out;
    // Numbers in an ICO file are little-endian. Writing the bytes one by one gives that order on
    // any machine: 0x0102 becomes 02 01.
    auto put16 = [&out](quint16 v) { out.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8)); };
    auto put32 = [&](quint32 v) {
        put16(static_cast<quint16>(v & 0xFFFF));
        put16(static_cast<quint16>(v >> 16));
    };
    // The six-byte header: a reserved zero, type 1 for icons, and the number of images.
    put16(0);
    put16(1);
    put16(static_cast<quint16>(sizes.size()));
    // The first image follows the header and the 16-byte directory entries. For six sizes that is
    // 6 + 16 * 6 = 102.
    quint32 offset = 6 + 16 * static_cast<quint32>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Width and height have one byte each, which cannot hold 256; the format uses 0 for that
        // size.
        out.append(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]));
        // No palette, and a reserved byte. The two numbers after them are one colour plane and 32
        // bits per pixel.
        out.append('\0').append('\0');
        put16(1);
        put16(32);
        put32(static_cast<quint32>(pngs[i].size()));
        put32(offset);
        // Each offset assumes the images lie back to back in directory order, so the loop below
        // must append them in this same order.
        offset += static_cast<quint32>(pngs[i].size());
    }
    for (const auto& png : pngs)
        out.append(png);
    QFile file(path);
    // Comparing the count also catches a write that stored only part of the data.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage markImage(int size, bool accent) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    begin(p);
    drawMark(p, size / 64.0, accent);
    return image;
}

// Places the mark at the left, centred vertically, with the name beside it. For 310x80 with a mark
// of 64, the mark starts at y = 8 and the text at x = 4 + 64 + 14.08 = 82.08.
QImage logo(int width, int height, double markSize, double wordSize, bool tagline) {
    QImage image = canvas(width, height);
    QPainter p(&image);
    begin(p);
    const double top = (height - markSize) / 2.0;
    p.translate(4, top);
    drawMark(p, markSize / 64.0, false);
    // The text rectangles are in image pixels, so the shift made for the mark has to be undone
    // first.
    p.resetTransform();
    p.setPen(kNavy);
    p.setFont(wordFont(wordSize));
    const double textX = 4 + markSize + markSize * 0.22;
    // The name and tagline share the mark's height. With a mark of 64 at y = 8, the name sits on
    // the bottom of a box ending at 47.52, and the tagline's box runs from 50.24 to 72, where the
    // mark ends.
    if (tagline) {
        p.drawText(QRectF(textX, top - 4, width - textX, markSize * 0.68), Qt::AlignLeft | Qt::AlignBottom,
                   QStringLiteral("Torvela"));
        p.setPen(kMuted);
        p.setFont(plainFont(wordSize * 0.36, false));
        p.drawText(QRectF(textX + 2, top + markSize * 0.66, width - textX, markSize * 0.34),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Publicación inmobiliaria"));
    } else {
        p.drawText(QRectF(textX, 0, width - textX, height), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Torvela"));
    }
    return image;
}

QImage person(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    begin(p);
    p.scale(size / 24.0, size / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kMuted);
    p.drawEllipse(QPointF(12, 8), 4.6, 4.6);
    QPainterPath body;
    // The shoulders mirror each other about x = 12 (3.5 and 20.5, 7.5 and 16.5), so a point moved
    // on one side needs its partner moved as well.
    body.moveTo(3.5, 21.5);
    body.cubicTo(3.5, 15.5, 7.5, 13.8, 12, 13.8);
    body.cubicTo(16.5, 13.8, 20.5, 15.5, 20.5, 21.5);
    body.closeSubpath();
    p.drawPath(body);
    return image;
}

QImage eye(int size, bool crossed) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    begin(p);
    p.scale(size / 28.0, size / 28.0);
    QPen pen(kMuted, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath lid;
    // Two curves between the corners at x = 3 and 25. A quadratic curve goes only halfway to its
    // control point, so the lid spans y = 8.5 to 19.5 and leaves room for the pupil of radius 4.2.
    lid.moveTo(3, 14);
    lid.quadTo(14, 3, 25, 14);
    lid.quadTo(14, 25, 3, 14);
    p.drawPath(lid);
    p.setPen(Qt::NoPen);
    p.setBrush(kMuted);
    p.drawEllipse(QPointF(14, 14), 4.2, 4.2);
    if (crossed) {
        // The wide pale stroke goes first and leaves a gap on both sides of the thinner grey one.
        // It is opaque paint and not an erased strip, so it blends in only on a background of that
        // same colour.
        p.setPen(QPen(QColor(0xF3, 0xF4, 0xF9), 4.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 23), QPointF(22, 5));
        p.setPen(QPen(kMuted, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.5, 23.5), QPointF(22.5, 4.5));
    }
    return image;
}

QImage buttonFace() {
    QImage image = canvas(135, 34);
    QPainter p(&image);
    begin(p);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // The radius is half the height, which makes both ends full semicircles.
    p.drawRoundedRect(QRectF(0, 0, 135, 34), 17, 17);
    return image;
}

QImage registerFace() {
    QImage image = canvas(130, 32);
    QPainter p(&image);
    begin(p);
    p.setPen(QPen(kBlue, 2));
    p.setBrush(Qt::white);
    // The two-pixel outline is centred on the rectangle's edge, so the inset of 1 lets it reach
    // the image border without being cut off.
    p.drawRoundedRect(QRectF(1, 1, 128, 30), 15, 15);
    p.setPen(kBlue);
    p.setFont(plainFont(15, true));
    p.drawText(QRectF(0, 0, 130, 32), Qt::AlignCenter, QStringLiteral("Regístrate"));
    return image;
}

QImage bell(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    begin(p);
    p.scale(size / 32.0, size / 32.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    QPainterPath body;
    // The dome and its flared rim are symmetric about x = 16. The clapper and top knob are drawn
    // after it in the same colour and merge with it, and the red dot comes last so that it lies on
    // top.
    body.moveTo(16, 4.5);
    body.cubicTo(10, 4.5, 8, 9, 8, 14);
    body.lineTo(8, 19.5);
    body.lineTo(5, 23.5);
    body.lineTo(27, 23.5);
    body.lineTo(24, 19.5);
    body.lineTo(24, 14);
    body.cubicTo(24, 9, 22, 4.5, 16, 4.5);
    p.drawPath(body);
    p.drawEllipse(QPointF(16, 26.5), 3, 3);
    p.drawRoundedRect(QRectF(14.5, 2, 3, 4), 1.5, 1.5);
    p.setBrush(QColor(0xE5, 0x39, 0x35));
    p.drawEllipse(QPointF(25, 7), 4.5, 4.5);
    return image;
}

QImage refresh(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    begin(p);
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(kBlue, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF ring(6, 6, 20, 20);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. The arcs
    // cover 30 to 180 and 210 to 360 degrees, leaving two gaps of 30 degrees.
    p.drawArc(ring, 30 * 16, 150 * 16);
    p.drawArc(ring, 210 * 16, 150 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    QPainterPath head1;
    head1.moveTo(24.5, 3.5);
    head1.lineTo(25.5, 12.5);
    head1.lineTo(17, 10);
    head1.closeSubpath();
    p.drawPath(head1);
    // The first arrowhead turned half round about the centre (16, 16): each coordinate is 32 minus
    // its counterpart, as 24.5 and 3.5 become 7.5 and 28.5.
    QPainterPath head2;
    head2.moveTo(7.5, 28.5);
    head2.lineTo(6.5, 19.5);
    head2.lineTo(15, 22);
    head2.closeSubpath();
    p.drawPath(head2);
    return image;
}

QImage chat(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    begin(p);
    p.scale(size / 40.0, size / 40.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(1, 1, 38, 38));
    // A speech bubble with a handset in it.
    QPainterPath bubble;
    bubble.addEllipse(QPointF(20.5, 19.5), 11, 11);
    QPainterPath tail;
    tail.moveTo(12, 26);
    tail.lineTo(9, 32);
    tail.lineTo(16, 29.5);
    tail.closeSubpath();
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The circle and tail are united before stroking, so the pen follows one outer outline and
    // draws no line across the place where they meet.
    p.drawPath(bubble.united(tail));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath handset;
    handset.moveTo(16, 14);
    handset.cubicTo(15, 17, 18.5, 23, 23.5, 25);
    handset.lineTo(25.5, 22.8);
    handset.lineTo(22.8, 20.8);
    handset.lineTo(21.3, 22.2);
    handset.cubicTo(19.5, 21.3, 18.4, 20, 17.7, 18.3);
    handset.lineTo(19, 16.8);
    handset.lineTo(17.3, 13.8);
    handset.closeSubpath();
    p.drawPath(handset);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    // Needed before any text is drawn, as Qt's fonts depend on it. It also removes the options Qt
    // itself recognises from the arguments, so the count is checked only afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: torvela-make-images OUTPUT_FOLDER [ICON_THEME_FOLDER]\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    auto at = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const std::vector<int> iconSizes = {16, 24, 32, 48, 64, 256};
    // Results are gathered with &=, which does not short-circuit, so one failed image does not
    // prevent the others from being tried. A single failure still makes the exit code 1.
    bool ok = true;
    ok &= saveIco([](int s) { return markImage(s, false); }, iconSizes, at("favicon.ico"));
    ok &= saveIco([](int s) { return markImage(s, true); }, iconSizes, at("newfavicon.ico"));
    ok &= save(logo(310, 80, 64, 46, true), at("logo_torvela.png"));
    ok &= save(logo(180, 50, 44, 30, false), at("logo_torvela_small.png"));
    ok &= save(person(24), at("username_icon.png"));
    ok &= save(buttonFace(), at("button.png"));
    ok &= save(registerFace(), at("register.png"));
    ok &= save(eye(28, false), at("show.png"));
    ok &= save(eye(28, true), at("hide.png"));
    ok &= save(bell(32), at("campana.png"));
    ok &= save(refresh(32), at("update.png"));
    ok &= save(chat(40), at("whatsapp.png"));
    if (argc == 3) {
        // The desktop's launcher icon: the mark of the main window's icon.
        const QDir icons(QString::fromLocal8Bit(argv[2]));
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            // Both %1 marks are filled by the one argument, so 48 gives "hicolor/48x48/apps".
            const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
            // Creates missing parent folders too and succeeds when the folder already exists. It
            // has to come before the save, which does not create folders.
            ok &= icons.mkpath(folder);
            ok &= save(markImage(size, false), icons.filePath(folder + QStringLiteral("/torvela.png")));
        }
    }
    return ok ? 0 : 1;
}
