#pragma once

#include "Quorrin/panel/LoadableView.h"

#include <QPointer>

class QLabel;
struct serverItem;

// One row of the server list (layout "ServerListItemView", 400 × 50): flag, name and info,
// class badge, measured delay, load image and the chosen mark, over a separator line.
class ServerListItemViewController : public LoadableView {
    Q_OBJECT

public:
    explicit ServerListItemViewController(QWidget* parent = nullptr);

    // Shows `item` as row `row` of a list of `count` servers, `chosen` when it is the
    // user's choice, and lays the row out.
    void fill(const serverItem& item, int row, int count, bool chosen);
    // Places the controls in the row's bottom-left coordinates (frameWidth × frameHeight).
    void layoutRow();

    QPointer<QLabel> imgFlag;
    QPointer<QLabel> imgLine;
    QPointer<QLabel> nodeType;
    QPointer<QLabel> imgPayload;
    QPointer<QLabel> imgSelect;
    QPointer<QLabel> itemInfo;
    QPointer<QLabel> itemDelay;
    QPointer<QLabel> itemName;

    double frameWidth = 400;
    double frameHeight = 50;
};
