#pragma once

class QWidget;
class QString;

namespace panel {

// Marks a screen whose content is not built yet: its layout name in the middle of the panel,
// so the navigation around it can already be used and seen.
void addPlaceholderContent(QWidget* screen, const QString& layoutName);

}  // namespace panel
