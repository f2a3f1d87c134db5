/*
 * Looks up texts through Qt, fills their numbered places and installs the translators. Lookups use
 * whatever translators the application holds at that moment, so installTranslations() has to run
 * before the texts it should affect are asked for.
 */
#include "base/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace {

std::string translatedTemplate(const char* context, const char* sourceText)
{
    const QByteArray text = QCoreApplication::translate(context, sourceText).toUtf8();
    return std::string(text.constData(), static_cast<std::size_t>(text.size()));
}

// Loads file for the locale from the first folder that has it, into a translator the
// application owns.
void install(const QString& file, const QStringList& folders)
{
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLocale::system(), file, QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
        // The application is its parent and would otherwise keep the failed translator until it
        // ends itself.
        delete translator;
    }
}

} // namespace

std::string translated(const char* context, const char* sourceText)
{
    return translatedTemplate(context, sourceText);
}

std::string filled(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // For a character below '1' this wraps to a huge index, but the condition tests the digit
        // before the index is used. With two args, "%2" gives index 1 and is replaced, while "%3"
        // gives 2 and is copied as it stands.
        const std::size_t index = static_cast<std::size_t>(next - '1');
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < args.size()) {
            out += *(args.begin() + index);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

void installTranslations()
{
    if (QCoreApplication::instance() == nullptr)
        return;
    const QString programFolder = QCoreApplication::applicationDirPath();
    install(QStringLiteral("upormiva"),
            {programFolder + QStringLiteral("/../share/upormiva/translations"), programFolder + QStringLiteral("/translations")});
    install(QStringLiteral("qtbase"), {QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
}
