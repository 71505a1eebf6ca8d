#pragma once

#include <QObjectList>
#include <QPointer>
#include <QWidget>

#include <functional>

// A list row whose controls come from a layout: the layout's first view becomes the row's
// mainView, pinned to the row's four edges, and the layout's controls are the row's outlets.
//
// Layouts are compiled, so a row class registers, under its layout name, a loader that
// builds the layout's top-level objects for an owner (connecting the owner's outlets) and
// answers them in their order.
class LoadableView : public QWidget {
    Q_OBJECT

public:
    using LayoutLoader = std::function<QObjectList(LoadableView* owner)>;

    explicit LoadableView(QWidget* parent = nullptr);

    // Makes `loader` the one for `name`; answers true so a row's source file can register
    // from a static initialiser.
    static bool registerLayout(const QString& name, LayoutLoader loader);

    // Loads the layout with this row as owner and installs its first view as mainView.
    // False, with nothing changed, when no such layout exists or it holds no view.
    bool loadFromLayout(const QString& name);

    QWidget* mainView() const { return mainView_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> mainView_;
};
