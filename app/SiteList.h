#pragma once

#include <QListWidget>

// The main window's list of sites. Unlike a plain QListWidget it does not make the first row
// current when it gets the keyboard focus: Remove acts on the focused row without asking, so a
// row becomes focused only by the user's own click or key.
class SiteList : public QListWidget
{
    Q_OBJECT

public:
    explicit SiteList(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
};
