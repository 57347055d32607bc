/*
 * Gives the windows their shared look: fonts, colours as style sheet text, solid backgrounds, and
 * images read through the base folder's images path. The fonts hang together: uiFont names one
 * face, and installFontSubstitutes redirects that name, where it is missing, to the family
 * uiFamily picked. Image loading never fails outright; a file that can't be read leaves a trace
 * line and an empty result.
 */
#include "gui/Look.h"

#include "util/Paths.h"
#include "util/Trace.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

#include <string>

namespace torvela {
namespace {

std::filesystem::path imagePath(const std::filesystem::path& appFolder, std::string_view fileName) {
    return resourcePath(appFolder, "images/" + std::string(fileName));
}

} // namespace

QFont uiFont(int pointSize, bool bold) {
    QFont font(QStringLiteral("yu gothic ui"), pointSize);
    font.setBold(bold);
    return font;
}

QString uiFamily() {
    // Worked out on the first call and kept, even when empty, so the application must already
    // exist by then.
    static const QString family = [] {
        // The layout was drawn for narrow Windows faces; on a desktop without them, every face the
        // windows name maps to one metric look-alike, so that captions, labels and boxes match.
        const QStringList families = QFontDatabase::families();
        // Order is preference: with both Arimo and DejaVu Sans installed, Arimo is taken.
        for (const QString& candidate : {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                         QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")})
            if (families.contains(candidate, Qt::CaseInsensitive))
                return candidate;
        return QString();
    }();
    return family;
}

void installFontSubstitutes() {
    const QString family = uiFamily();
    if (family.isEmpty())
        return;
    // Faces that are installed keep their own look; only missing names are redirected.
    for (const QString& named : {QStringLiteral("yu gothic ui"), QStringLiteral("URW Gothic L"),
                                 QStringLiteral("Arial"), QStringLiteral("Segoe UI")})
        if (!QFontDatabase::families().contains(named, Qt::CaseInsensitive))
            QFont::insertSubstitution(named, family);
    QFont base = QApplication::font();
    base.setFamily(family);
    QApplication::setFont(base);
}

QString cssColor(const QColor& color) {
    return color.name(QColor::HexRgb);
}

void setBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // Without this a child widget would not paint its palette's Window colour.
    widget->setAutoFillBackground(true);
}

QPixmap appPixmap(const std::filesystem::path& appFolder, std::string_view fileName) {
    auto path = imagePath(appFolder, fileName);
    QPixmap pixmap(QString::fromStdString(path.string()));
    if (pixmap.isNull())
        trace("No se encontró la imagen " + path.string());
    return pixmap;
}

QIcon appIcon(const std::filesystem::path& appFolder, std::string_view fileName) {
    auto path = imagePath(appFolder, fileName);
    QIcon icon(QString::fromStdString(path.string()));
    // An icon built from a missing file need not be null, so its sizes are checked instead.
    if (icon.availableSizes().isEmpty())
        trace("No se encontró el icono " + path.string());
    return icon;
}

} // namespace torvela
