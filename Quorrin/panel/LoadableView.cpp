/*
 * Keeps one table of layout loaders by name and lets a row build its content from it, holding the
 * first widget a loader returns at the row's own size.
 */
#include "Quorrin/panel/LoadableView.h"

#include <QHash>

namespace {

// Built on first use, so a static initialiser in another source file can register before this
// file's own statics exist.
QHash<QString, LoadableView::LayoutLoader>& loaders() {
    static QHash<QString, LoadableView::LayoutLoader> table;
    return table;
}

}  // namespace

LoadableView::LoadableView(QWidget* parent) : QWidget(parent) {}

bool LoadableView::registerLayout(const QString& name, LayoutLoader loader) {
    loaders().insert(name, std::move(loader));
    return true;
}

bool LoadableView::loadFromLayout(const QString& name) {
    const auto it = loaders().constFind(name);
    if (it == loaders().constEnd() || !*it) return false;
    const QObjectList objects = (*it)(this);

    QWidget* first = nullptr;
    for (QObject* object : objects) {
        if (auto* view = qobject_cast<QWidget*>(object)) {
            first = view;
            break;
        }
    }
    if (!first) return false;

    mainView_ = first;
    first->setParent(this);
    first->setGeometry(rect());
    // setParent() hides a widget, so it has to be shown again.
    first->show();
    return true;
}

void LoadableView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Pinned to all four edges: the row's layout is always exactly as large as the row.
    if (mainView_) mainView_->setGeometry(rect());
}
