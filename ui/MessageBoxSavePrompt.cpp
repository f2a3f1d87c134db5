/*
 * Forwards the site list's prompts to the message boxes as QString; boxes and owner are only
 * borrowed and must outlive this object.
 */
#include "ui/MessageBoxSavePrompt.h"

#include <QString>

#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"

MessageBoxSavePrompt::MessageBoxSavePrompt(MessageBoxes& boxes, QWidget* owner)
    : m_boxes(boxes)
    , m_owner(owner)
{
}

bool MessageBoxSavePrompt::askRetry(const std::string& text)
{
    return m_boxes.askRetry(m_owner, toQt(text));
}

void MessageBoxSavePrompt::tellError(const std::string& text)
{
    m_boxes.showError(m_owner, toQt(text));
}
