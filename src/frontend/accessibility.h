#pragma once
// What screen readers are told: the name and description of each window and control, and
// the announcement of a finished reply.

#include <QString>

class QWidget;

namespace ostrelle {

// Names `widget` for assistive technologies, with a sentence on what it is for.
void describeForAccessibility(QWidget* widget, const QString& name, const QString& description);

// Tells assistive technologies that `text` is the ghost's finished reply, shown in `view`:
// it becomes the view's description, and an alert is raised on the view.
void announceReply(QWidget* view, const QString& text);

}  // namespace ostrelle
