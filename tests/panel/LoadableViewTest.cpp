#include "support/TestEnvironment.h"

#include "Quorrin/panel/LoadableView.h"

#include <QLabel>
#include <QTimer>

namespace {

class ProbeRow : public LoadableView {
public:
    QLabel* title = nullptr;  // an outlet the layout connects
};

const bool registered = [] {
    // A layout whose first object is no view: the first view after it is installed.
    LoadableView::registerLayout(QStringLiteral("ProbeRowView"), [](LoadableView* owner) {
        auto* top = new QWidget;
        static_cast<ProbeRow*>(owner)->title = new QLabel(QStringLiteral("row"), top);
        return QObjectList{new QTimer(owner), top, new QWidget(owner)};
    });
    LoadableView::registerLayout(QStringLiteral("NoViewRow"), [](LoadableView* owner) {
        return QObjectList{new QTimer(owner)};
    });
    return true;
}();

TEST(LoadableView, InstallsTheFirstViewPinnedToTheRow) {
    ASSERT_TRUE(registered);
    ProbeRow row;
    row.resize(360, 110);
    row.show();  // a hidden widget gets its resize events only when shown
    ASSERT_TRUE(row.loadFromLayout(QStringLiteral("ProbeRowView")));
    ASSERT_NE(row.mainView(), nullptr);
    EXPECT_EQ(row.mainView()->parentWidget(), &row);
    EXPECT_EQ(row.title->parentWidget(), row.mainView());
    EXPECT_EQ(row.mainView()->geometry(), QRect(0, 0, 360, 110));
    row.resize(400, 50);
    EXPECT_EQ(row.mainView()->geometry(), QRect(0, 0, 400, 50));
}

TEST(LoadableView, MissingLayoutOrNoViewLeavesTheRowBlank) {
    ProbeRow missing;
    EXPECT_FALSE(missing.loadFromLayout(QStringLiteral("NoSuchLayout")));
    EXPECT_EQ(missing.mainView(), nullptr);
    ProbeRow noView;
    EXPECT_FALSE(noView.loadFromLayout(QStringLiteral("NoViewRow")));
    EXPECT_EQ(noView.mainView(), nullptr);
}

}  // namespace
