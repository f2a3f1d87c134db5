/*
 * Passes text between the locale's bytes and QString by explicit length.
 */
#include "ui/LocalText.h"

QString toQt(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string fromQt(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}

std::string fromQt(const QString& text, const std::string& shown)
{
    // Comparing in decoded form recognises an untouched field even where decoding lost bytes.
    return text == toQt(shown) ? shown : fromQt(text);
}
