#include "ui/themed_controls.h"

#include <QComboBox>
#include <QFrame>
#include <QListView>
#include <QStyledItemDelegate>

namespace larkspan {

void theme_combo(QComboBox* combo)
{
    auto* view = new QListView(combo);
    view->setObjectName(QStringLiteral("comboPopup"));
    combo->setView(view);
    // The style sheet's ::item rules apply to this delegate only.
    combo->setItemDelegate(new QStyledItemDelegate(combo));
    // The pop-up's own frame shows no edge of the window's palette around the list.
    if (auto* container = qobject_cast<QFrame*>(view->parentWidget())) {
        container->setFrameShape(QFrame::NoFrame);
        container->setContentsMargins(0, 0, 0, 0);
        container->setAttribute(Qt::WA_TranslucentBackground, false);
    }
    combo->ensurePolished();
}

} // namespace larkspan
