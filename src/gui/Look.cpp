#include "gui/Look.h"

#include "util/Paths.h"
#include "util/Trace.h"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

#include <string>

namespace torvela {
namespace {

std::filesystem::path imagePath(const std::filesystem::path& appFolder, std::string_view fileName) {
    return resource_path(appFolder, "images/" + std::string(fileName));
}

} // namespace

QFont uiFont(int pointSize, bool bold) {
    QFont font(QStringLiteral("yu gothic ui"), pointSize);
    font.setBold(bold);
    return font;
}

void installFontSubstitutes() {
    QFont::insertSubstitutions(QStringLiteral("yu gothic ui"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                                QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(
        QStringLiteral("URW Gothic L"),
        {QStringLiteral("URW Gothic"), QStringLiteral("Century Gothic"), QStringLiteral("DejaVu Sans")});
}

QString cssColor(const QColor& color) {
    return color.name(QColor::HexRgb);
}

void setBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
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
    if (icon.availableSizes().isEmpty())
        trace("No se encontró el icono " + path.string());
    return icon;
}

} // namespace torvela
