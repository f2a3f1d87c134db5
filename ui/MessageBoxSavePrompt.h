#pragma once

#include "sites/SavePrompt.h"

class MessageBoxes;
class QWidget;

// The site list's questions, asked with message boxes owned by the main window.
class MessageBoxSavePrompt : public SavePrompt
{
public:
    MessageBoxSavePrompt(MessageBoxes& boxes, QWidget* owner);

    bool askRetry(const std::string& text) override;
    void tellError(const std::string& text) override;

private:
    MessageBoxes& m_boxes;
    QWidget* m_owner;
};
