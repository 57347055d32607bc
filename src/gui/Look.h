#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <filesystem>
#include <string_view>

class QWidget;

namespace torvela {

// Colours the windows share.
namespace colors {
inline const QColor kWhite{0xFF, 0xFF, 0xFF};
inline const QColor kPanel{0xF3, 0xF4, 0xF9}; // form backgrounds
inline const QColor kMuted{0x9E, 0x9E, 0x9E}; // quiet texts and field texts
inline const QColor kLabel{0x4F, 0x4E, 0x4D}; // field captions of the sign-in window
inline const QColor kRule{0xBD, 0xB9, 0xB1};  // underlines and dividing lines
inline const QColor kBlue{0x29, 0x8A, 0xF6};  // main buttons
inline const QColor kGrey{0xBE, 0xBE, 0xBE};  // the plain "grey"
inline const QColor kRed{0xFF, 0x00, 0x00};
} // namespace colors

// The font of labels and fields, in points.
QFont uiFont(int pointSize, bool bold = false);
// Where the faces the windows name ("yu gothic ui", "URW Gothic L", Arial) are missing (any desktop
// but the one the layout was drawn for), all of them map to one installed metric look-alike, which
// also becomes the application's default font. Call once, with the application in place.
void installFontSubstitutes();
// That family, or empty text when none of the look-alikes is installed.
QString uiFamily();

QString cssColor(const QColor& color);
// Paints the widget's own background (frames, windows) with a solid colour.
void setBackground(QWidget* widget, const QColor& color);

// An image from the base folder's "images" folder. A missing file gives an empty image and a
// console line, so a broken installation shows up without stopping the program.
QPixmap appPixmap(const std::filesystem::path& appFolder, std::string_view fileName);
QIcon appIcon(const std::filesystem::path& appFolder, std::string_view fileName);

} // namespace torvela
