/*
 * Checks how the program's texts are looked up and filled in. filled puts values into the numbered
 * places of a pattern, and translated finds a text by its context among the translations that
 * installTranslations has loaded. One test compiles a small German translation and compares
 * lookups before and after installing it; another searches the translators' template as plain
 * text.
 */
#include "base/Translation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QCoreApplication>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(Translation, FillsTheValuesInByteForByte)
{
    struct Case
    {
        const char* label;
        std::string pattern;
        std::vector<std::string> args;
        std::string filled;
    };
    // A lone e9 byte is no valid UTF-8, so a detour through a Unicode string would change it and
    // the comparison would fail.
    const std::string notUtf8 = "caf\xe9";
    // The row whose value holds %2 rules out filling one number after another: once "50 %2" stood
    // in for %1, a second pass for %2 would give "50 x and x".
    const std::vector<Case> cases = {
        {"in order", "Found Ormiva version %1. This version is up to date.", {"2.1.57"},
         "Found Ormiva version 2.1.57. This version is up to date."},
        {"out of order, as a translation may put them", "%2 / %1", {"a", "b"}, "b / a"},
        {"a value holding %2 keeps it", "%1 and %2", {"50 %2", "x"}, "50 %2 and x"},
        {"bytes that are no UTF-8 stay as they are", "site %1", {notUtf8}, "site " + notUtf8},
        {"a number with no value stays", "%1 of %3", {"one"}, "one of %3"},
        {"a percent sign of its own stays", "10 % of %1", {"the files"}, "10 % of the files"},
        {"nothing to fill", "Operation completed successfully", {}, "Operation completed successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The argument lists are written out by length, so the vector is unpacked by hand. The
        // default case passes exactly two values; a row with three would need a case of its own.
        switch (c.args.size()) {
        case 0: EXPECT_EQ(filled(c.pattern, {}), c.filled); break;
        case 1: EXPECT_EQ(filled(c.pattern, {c.args[0]}), c.filled); break;
        default: EXPECT_EQ(filled(c.pattern, {c.args[0], c.args[1]}), c.filled); break;
        }
    }
}

// A translation installed for the user's locale is what the user reads; without one, the text is
// the program's own.
TEST(Translation, TheLocalesTranslationIsLoadedWhenOneIsInstalled)
{
    TempDir dir;
    const fs::path source = dir / "upormiva_de.ts";
    writeFile(source, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de\">\n"
                      "<context><name>cli</name><message><source>a command is needed</source>"
                      "<translation>ein Befehl fehlt</translation></message></context>\n</TS>\n");
    // These three take precedence over LANG, so they are unset to keep the tester's own language
    // from deciding the result.
    const ScopedEnvironment language("LANGUAGE", std::nullopt);
    const ScopedEnvironment all("LC_ALL", std::nullopt);
    const ScopedEnvironment messages("LC_MESSAGES", std::nullopt);
    const ScopedEnvironment lang("LANG", "de_DE.UTF-8");
    // QCoreApplication keeps references to argc and argv, so they are locals that outlive it. It
    // is built after the environment is set, because it takes up the locale when it is
    // constructed.
    int argc = 1;
    char name[] = "base_translation_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // Beside the program in a build tree, as the programs look for it there.
    const fs::path folder = fs::path(QCoreApplication::applicationDirPath().toStdString()) / "translations";
    fs::create_directories(folder);
    // The file is named for de alone and still has to be found for the locale de_DE.
    const fs::path compiled = folder / "upormiva_de.qm";
    // The single quotes keep paths with spaces together when the shell splits the command.
    const std::string lrelease = std::string("'") + UPORMIVA_LRELEASE + "' -silent '" + source.string() + "' -qm '"
        + compiled.string() + "'";
    ASSERT_EQ(std::system(lrelease.c_str()), 0);

    EXPECT_EQ(translated("cli", "a command is needed"), "a command is needed") << "nothing installed yet";
    installTranslations();
    EXPECT_EQ(translated("cli", "a command is needed"), "ein Befehl fehlt");
    EXPECT_EQ(translated("cli", "list takes no site names"), "list takes no site names") << "untranslated: as it is";
    // This file lies beside the test program and not in the TempDir, so it has to be removed here;
    // left behind, it would make the lookup before installing less telling and could reach other
    // programs run from that folder.
    fs::remove(compiled);
}

// The template a translator starts from holds the texts of the forms, the windows' code, the
// command line and the engine alike.
TEST(Translation, TheTemplateHoldsTheTextsOfEveryRoom)
{
    const std::string ts = readFile(UPORMIVA_TRANSLATION_TEMPLATE);
    // The search is in raw XML, so each text must be given as the file spells it: the & that marks
    // a shortcut key appears as &amp;. One text from each part of the program shows that its
    // sources were collected.
    for (const char* source : {
             "<source>Update al&amp;ways</source>",                                          // a form
             "<source>Please enter an integer.</source>",                                     // a window
             "<source>Summary: %1 updated, %2 up to date, %3 failed, %4 not tried.</source>", // the command line
             "<source>Operation completed successfully</source>",                             // the run
             "<source>Unable to open file %1 for writing. Error: %2</source>",                // the site list
             "<source>Invalid Ormiva binaries were retrieved from %1</source>",               // the release
             "<source>Refused a redirect from %1 to %2</source>",                             // the network
         })
        EXPECT_NE(ts.find(source), std::string::npos) << source;
    EXPECT_EQ(ts.find("<translation>ein"), std::string::npos) << "a template, translated into nothing";
}

} // namespace
