#pragma once

class CSiteArray;
class MessageBoxes;
class QString;
class QWidget;

// FileZilla's Site Manager file, as the user picks it (FileZilla's own folder first); empty when
// the user cancels.
QString chooseSiteManagerFile(QWidget* owner);

// Adds the sites of that file to the list as the command line's import does, and says in one box
// what was added and what passed over, or why the file could not be read.
void importSiteManagerFile(QWidget* owner, MessageBoxes& boxes, CSiteArray& sites, const QString& file);
